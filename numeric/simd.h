#pragma once
// Lanes of doubles for the loops that work on several points at once: GCC and Clang vector
// extensions, which compile to vector instructions where the target has them and to plain
// scalar code where it does not. A comparison of two lane vectors gives a mask of the same
// width: all bits set in a lane where it holds, none where it does not.

namespace Zelkon {
namespace detail {

typedef double Double2 __attribute__((vector_size(16)));
typedef double Double4 __attribute__((vector_size(32)));
typedef decltype(Double2() > Double2()) Mask2;
typedef decltype(Double4() > Double4()) Mask4;

// The lane vector and mask types of a width, for code written once for two and four lanes.
template <int Lanes>
struct LaneTypes;
template <>
struct LaneTypes<2> {
  typedef Double2 Doubles;
  typedef Mask2 Mask;
};
template <>
struct LaneTypes<4> {
  typedef Double4 Doubles;
  typedef Mask4 Mask;
};

}  // namespace detail
}  // namespace Zelkon
