# The library's layers: one object library per source folder, `zelkon_<folder>`, each
# compiled against only the folders and public headers that it may use (see the table at the
# top of CMakeLists.txt), and each linked once on its own with every symbol resolved, so
# that a call from a lower folder into a higher one fails to compile or, failing that, to
# link.
#
# How the include restriction works: every layer compiles with one include root of its own,
# <build>/layers/<folder>/, holding symbolic links to the source folders it may use and to
# the public headers of those folders (include/zelkon/<header>). An #include of anything
# else is not found.

# zelkon_layer_closure(<out-var> <folder>...): the folders given and every folder they may
# use, in the order of ZELKON_SUBSYSTEMS (lowest first).
function(zelkon_layer_closure out)
  set(todo ${ARGN})
  set(seen)
  while(todo)
    list(POP_FRONT todo layer)
    if(NOT layer IN_LIST ZELKON_SUBSYSTEMS)
      message(FATAL_ERROR "zelkon_layer_closure: '${layer}' is not a source folder")
    endif()
    if(NOT layer IN_LIST seen)
      list(APPEND seen ${layer})
      list(APPEND todo ${ZELKON_USES_${layer}})
    endif()
  endwhile()
  set(ordered)
  foreach(layer IN LISTS ZELKON_SUBSYSTEMS)
    if(layer IN_LIST seen)
      list(APPEND ordered ${layer})
    endif()
  endforeach()
  set(${out} ${ordered} PARENT_SCOPE)
endfunction()

# zelkon_link_layers(<target> <folder>...): links the objects of the folders given and of
# everything they use into <target>. (An object library's objects reach only the targets
# that link it directly, so each one of the closure is linked directly.)
function(zelkon_link_layers target)
  zelkon_layer_closure(layers ${ARGN})
  foreach(layer IN LISTS layers)
    target_link_libraries(${target} PRIVATE zelkon_${layer})
  endforeach()
endfunction()

# The public headers, each assigned to the folder that implements it. Shared value types
# may be used by every folder. A header that the table does not name is treated as shared
# (and listed at configure time, so that it can be assigned).
set(ZELKON_HEADERS_shared export.h vec.h point.h camera_pose.h)
set(ZELKON_HEADERS_numeric version.h quartic.h)
set(ZELKON_HEADERS_geometry rotation.h rotation_vector.h camera.h camera_transforms.h camera_model.h)
set(ZELKON_HEADERS_orientation point_set.h abs_orien.h absolute_orientation.h)
set(ZELKON_HEADERS_resection epnp.h pano_epnp.h dlt.h projection_refinement.h
    pose_refinement.h p3p.h rig_resection.h)
set(ZELKON_HEADERS_triangulation triangulation.h triangulation_batch.h)
set(ZELKON_HEADERS_relative two_view.h)
set(ZELKON_HEADERS_robust ransac.h ransac_p3p.h absolute_pose.h generalized_pose.h)
set(ZELKON_HEADERS_bundle bundle_adjustment.h triangulate_observations.h)
# zelkon.h includes every public header; it is for callers, not for the library itself.
set(ZELKON_HEADERS_callers zelkon.h)

file(GLOB zelkon_public_headers CONFIGURE_DEPENDS RELATIVE ${PROJECT_SOURCE_DIR}/include/zelkon
     ${PROJECT_SOURCE_DIR}/include/zelkon/*.h)
set(zelkon_assigned ${ZELKON_HEADERS_shared} ${ZELKON_HEADERS_callers})
foreach(layer IN LISTS ZELKON_SUBSYSTEMS)
  list(APPEND zelkon_assigned ${ZELKON_HEADERS_${layer}})
endforeach()
set(zelkon_unassigned)
foreach(h IN LISTS zelkon_public_headers)
  if(NOT h IN_LIST zelkon_assigned)
    list(APPEND zelkon_unassigned ${h})
  endif()
endforeach()
if(zelkon_unassigned)
  message(STATUS "layers: public headers not assigned to a folder (usable by all): "
                 "${zelkon_unassigned} (cmake/ZelkonLayers.cmake)")
endif()

# The headers of the older classes, and the sources that implement those classes: only these
# sources may include them. Every other source (the double-precision layer, and every file of
# a folder added since) compiles against an include root without them, so that an #include of
# one fails to compile.
set(ZELKON_CLASS_HEADERS ransac.h ransac_p3p.h camera.h point_set.h abs_orien.h
    projection_refinement.h epnp.h pano_epnp.h)
set(ZELKON_CLASS_SOURCES
    geometry/camera.cpp geometry/camera_params.cpp geometry/camera_text.cpp geometry/gl_view.cpp
    geometry/camera_transforms.cpp
    orientation/abs_orien.cpp orientation/point_set.cpp
    resection/epnp.cpp resection/pano_epnp.cpp resection/projection_refinement.cpp
    robust/ransac.cpp robust/ransac_p3p.cpp)

# zelkon_layer_include_root(<out-var> <name> [WITHOUT_CLASS_HEADERS] <folder>...): a folder of
# links through which exactly the given folders (with what they use) and their public headers
# can be included; WITHOUT_CLASS_HEADERS leaves out the older classes' headers.
function(zelkon_layer_include_root out name)
  set(folders ${ARGN})
  set(without_classes FALSE)
  if("WITHOUT_CLASS_HEADERS" IN_LIST folders)
    list(REMOVE_ITEM folders WITHOUT_CLASS_HEADERS)
    set(without_classes TRUE)
  endif()
  zelkon_layer_closure(layers ${folders})
  set(root ${PROJECT_BINARY_DIR}/layers/${name})
  file(REMOVE_RECURSE ${root})
  file(MAKE_DIRECTORY ${root}/zelkon)
  set(headers ${ZELKON_HEADERS_shared} ${zelkon_unassigned})
  foreach(layer IN LISTS layers)
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${layer} ${root}/${layer} SYMBOLIC)
    list(APPEND headers ${ZELKON_HEADERS_${layer}})
  endforeach()
  if(without_classes)
    list(REMOVE_ITEM headers ${ZELKON_CLASS_HEADERS})
  endif()
  foreach(h IN LISTS headers)
    if(EXISTS ${PROJECT_SOURCE_DIR}/include/zelkon/${h})
      file(CREATE_LINK ${PROJECT_SOURCE_DIR}/include/zelkon/${h} ${root}/zelkon/${h} SYMBOLIC)
    endif()
  endforeach()
  set(${out} ${root} PARENT_SCOPE)
endfunction()

foreach(layer IN LISTS ZELKON_SUBSYSTEMS)
  file(GLOB layer_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${layer}/*.cpp)
  if(NOT layer_sources)
    message(FATAL_ERROR "layers: the folder ${layer}/ has no sources")
  endif()
  add_library(zelkon_${layer} OBJECT ${layer_sources})
  set_target_properties(zelkon_${layer} PROPERTIES
    POSITION_INDEPENDENT_CODE ON
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  target_compile_definitions(zelkon_${layer} PRIVATE ZELKON_BUILDING_LIBRARY)
  # Sources compile against the root without the older classes' headers; the classes' own
  # sources add the full root.
  zelkon_layer_include_root(root ${layer}_double WITHOUT_CLASS_HEADERS ${layer})
  target_include_directories(zelkon_${layer} PRIVATE ${root})
  zelkon_layer_include_root(class_root ${layer} ${layer})
  foreach(src IN LISTS ZELKON_CLASS_SOURCES)
    if(src MATCHES "^${layer}/")
      if(NOT EXISTS ${PROJECT_SOURCE_DIR}/${src})
        message(FATAL_ERROR "layers: ZELKON_CLASS_SOURCES names ${src}, which does not exist")
      endif()
      set_property(SOURCE ${PROJECT_SOURCE_DIR}/${src} TARGET_DIRECTORY zelkon_${layer}
                   APPEND PROPERTY INCLUDE_DIRECTORIES ${class_root})
    endif()
  endforeach()
  target_link_libraries(zelkon_${layer} PRIVATE zelkon_build_flags Eigen3::Eigen)
  if(layer IN_LIST ZELKON_OPENCV_USERS)
    target_include_directories(zelkon_${layer} PRIVATE ${ZELKON_OPENCV_INCLUDE_DIR})
  endif()
  if(layer IN_LIST ZELKON_CERES_USERS)
    target_include_directories(zelkon_${layer} PRIVATE
      $<TARGET_PROPERTY:Ceres::ceres,INTERFACE_INCLUDE_DIRECTORIES>)
    target_compile_definitions(zelkon_${layer} PRIVATE
      $<TARGET_PROPERTY:Ceres::ceres,INTERFACE_COMPILE_DEFINITIONS>)
  endif()
endforeach()

# Every layer links on its own, with what it may use and nothing more, into a throwaway
# shared object that must leave no symbol undefined: a call into a higher folder fails here.
# (The fuzzing configuration leaves the sanitizer runtimes undefined in shared objects, so
# it skips this check; every other configuration runs it as part of the build.)
if(NOT ZELKON_BUILD_FUZZERS)
  foreach(layer IN LISTS ZELKON_SUBSYSTEMS)
    add_library(zelkon_${layer}_link_check SHARED)
    set_target_properties(zelkon_${layer}_link_check PROPERTIES
      LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/layers/link_check)
    zelkon_link_layers(zelkon_${layer}_link_check ${layer})
    target_link_options(zelkon_${layer}_link_check PRIVATE "LINKER:--no-undefined")
    target_link_libraries(zelkon_${layer}_link_check PRIVATE zelkon_build_flags ${ZELKON_PRIVATE_LIBS})
  endforeach()
endif()

# zelkon_objects: every layer's objects, for the programs that reach the internals (the unit
# tests, the benchmarks, the fuzz targets). They see the public headers and, through the
# source root that each of them adds, every private header.
add_library(zelkon_objects INTERFACE)
foreach(layer IN LISTS ZELKON_SUBSYSTEMS)
  target_sources(zelkon_objects INTERFACE $<TARGET_OBJECTS:zelkon_${layer}>)
  add_dependencies(zelkon_objects zelkon_${layer})
endforeach()
target_include_directories(zelkon_objects INTERFACE ${PROJECT_SOURCE_DIR}/include)
