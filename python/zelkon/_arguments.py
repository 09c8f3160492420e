"""Readable errors for calls that match no signature.

pybind11 answers such a call with "incompatible function arguments" followed by the repr of
every argument: hundreds of lines for a few hundred points, and no word on which argument is
wrong. Every function and method of the native module is wrapped here so that this error
becomes one that names the argument and says what to do, for example
"fx, fy, cx, cy are keyword-only: call epnp(world, image, fx=..., fy=..., cx=..., cy=...)".
The wrapper costs one Python call; calls that match are passed through untouched.
"""
import functools
import numbers
import re

_MISMATCH = re.compile(r"^(\w+)\(\): incompatible (?:function|constructor) arguments")
_OVERLOAD = re.compile(r"^\s+\d+\. [\w.]*(\(.*\))(?: -> .*)?$")


class _Param:
    __slots__ = ("name", "type", "has_default", "keyword_only")

    def __init__(self, name, type_, has_default, keyword_only):
        self.name, self.type, self.has_default, self.keyword_only = (
            name, type_, has_default, keyword_only)


def _split_top_level(text):
    """Splits at the commas outside brackets and quotes."""
    parts, depth, quote, start = [], 0, None, 0
    for i, ch in enumerate(text):
        if quote:
            quote = None if ch == quote else quote
        elif ch in "'\"":
            quote = ch
        elif ch in "([{":
            depth += 1
        elif ch in ")]}":
            depth -= 1
        elif ch == "," and depth == 0:
            parts.append(text[start:i].strip())
            start = i + 1
    tail = text[start:].strip()
    if tail:
        parts.append(tail)
    return parts


def _parse_signature(sig):
    """The parameters of one "(a: object, *, b: float = 1.0)" signature, self left out."""
    inner = sig[sig.index("(") + 1:sig.rindex(")")]
    params, keyword_only = [], False
    for part in _split_top_level(inner):
        if part == "*":
            keyword_only = True
            continue
        if part.startswith("*"):
            continue
        head, _, default = part.partition("=")
        name, _, type_ = head.partition(":")
        name = name.strip()
        if name == "self":
            continue
        params.append(_Param(name, type_.strip(), bool(default.strip()), keyword_only))
    return params


def _short(name):
    """The argument names used in the suggested call: world_points reads as world."""
    return name[:-len("_points")] if name.endswith("_points") else name


def _is_real(value):
    return isinstance(value, numbers.Real) and not isinstance(value, bool) and not (
        type(value).__name__ == "bool_")


def _type_problem(function, param, value):
    """The error for a value that the parameter's type refuses, or None."""
    t = param.type
    if t.startswith("Optional[") and value is None:
        return None
    t = t[len("Optional["):-1] if t.startswith("Optional[") else t
    kind = type(value).__name__
    if t == "float" and not _is_real(value):
        return TypeError(f"{function}: {param.name} must be a number, got {kind}")
    if t == "int":
        if not isinstance(value, numbers.Integral) or isinstance(value, bool):
            return TypeError(f"{function}: {param.name} must be an integer, got {kind}")
        if not -2**31 <= int(value) < 2**31:
            return ValueError(f"{function}: {param.name} must be an integer in "
                              f"[-2147483648, 2147483647], got {value}")
    if t == "bool" and not isinstance(value, bool):
        return TypeError(f"{function}: {param.name} must be True or False, got {kind}")
    if t == "str" and not isinstance(value, str):
        return TypeError(f"{function}: {param.name} must be a string, got {kind}")
    return None


def _call_text(function, positional, names):
    shown = [_short(p.name) for p in positional] + [f"{n}=..." for n in names]
    return f"{function}({', '.join(shown)})"


def _diagnose(function, params, args, kwargs):
    """The error for a call of `function` that does not fit `params`, or None."""
    positional = [p for p in params if not p.keyword_only]
    keyword = [p for p in params if p.keyword_only]
    by_name = {p.name: p for p in params}
    if len(args) > len(positional):
        extra = args[len(positional):]
        if keyword:
            required = [p.name for p in keyword if not p.has_default and p.name not in kwargs]
            if any(p.name == "camera" for p in keyword) and any(
                    type(a).__name__ == "Camera" for a in extra):
                names = ["camera"]
            elif required:
                names = required
            else:
                names = [p.name for p in keyword if p.name not in kwargs][:len(extra)]
            verb = "is" if len(names) == 1 else "are"
            return TypeError(f"{', '.join(names)} {verb} keyword-only: call "
                             f"{_call_text(function, positional, names)}")
        return TypeError(f"{function} takes {len(positional)} positional arguments "
                         f"({', '.join(p.name for p in positional)}), got {len(args)}")
    for name in kwargs:
        if name not in by_name:
            return TypeError(f"{function} got an unexpected keyword argument '{name}'; it takes "
                             f"{', '.join(p.name for p in params)}")
        if any(p.name == name for p in positional[:len(args)]):
            return TypeError(f"{function} got {name} twice: by position and as {name}=")
    given = {p.name for p in positional[:len(args)]} | set(kwargs)
    missing = [p.name for p in params if not p.has_default and p.name not in given]
    if missing:
        names = [n for n in missing if by_name[n].keyword_only]
        return TypeError(f"{function} is missing {', '.join(missing)}: call "
                         f"{_call_text(function, positional, names or [])}")
    values = list(zip(positional, args)) + [(by_name[n], v) for n, v in kwargs.items()]
    for param, value in values:
        problem = _type_problem(function, param, value)
        if problem is not None:
            return problem
    return None


def _readable(error, args, kwargs, display=None):
    """A short error in place of pybind11's mismatch message, or None to keep the original."""
    text = str(error)
    head = _MISMATCH.match(text)
    if not head:
        return None
    function = display or head.group(1)
    overloads = []
    for line in text.split("\n"):
        match = _OVERLOAD.match(line)
        if match:
            overloads.append(_parse_signature(match.group(1)))
    if not overloads:
        return None
    # The overload whose keywords fit the call best speaks for it.
    def fit(params):
        names = {p.name for p in params}
        return (sum(k in names for k in kwargs), -abs(len(args) - sum(not p.keyword_only
                                                                       for p in params)))
    for params in sorted(overloads, key=fit, reverse=True):
        problem = _diagnose(function, params, args, kwargs)
        if problem is not None:
            return problem
    def text(params):
        shown, star = [], False
        for p in params:
            if p.keyword_only and not star:
                shown.append("*")
                star = True
            shown.append(p.name)
        return f"{function}({', '.join(shown)})"
    return TypeError(f"{function}: the arguments match no signature; it takes "
                     f"{' or '.join(text(params) for params in overloads)}")


def _wrap(native, display=None, method=False, module=None):
    @functools.wraps(native)
    def call(*args, **kwargs):
        try:
            return native(*args, **kwargs)
        except TypeError as error:
            better = _readable(error, args[1:] if method else args, kwargs, display)
            if better is None:
                raise
            raise better from None
    if module:
        call.__module__ = module
    return call


def wrap_module(native_module, namespace):
    """Puts a wrapped copy of every function of native_module into namespace, and wraps the
    methods of its classes in place."""
    for name in dir(native_module):
        obj = getattr(native_module, name)
        if isinstance(obj, type):
            for member, value in list(vars(obj).items()):
                if member.startswith("__") and member != "__init__":
                    continue
                display = name if member == "__init__" else f"{name}.{member}"
                if isinstance(value, staticmethod):
                    setattr(obj, member, staticmethod(_wrap(value.__func__, display)))
                elif type(value).__name__ == "instancemethod":
                    setattr(obj, member, _wrap(value, display, method=True))
        elif type(obj).__name__ == "builtin_function_or_method" and not name.startswith("_"):
            namespace[name] = _wrap(obj, module=namespace["__name__"])
