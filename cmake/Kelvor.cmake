# Shared build settings for every target of the tree.

set(KELVOR_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
    -Wcast-align -Wunused -Woverloaded-virtual -Wnull-dereference
    -Wformat=2 -Wimplicit-fallthrough)
if(KELVOR_WERROR)
  list(APPEND KELVOR_WARNINGS -Werror)
endif()

# Inline variables in headers would otherwise become STB_GNU_UNIQUE symbols,
# which make dlclose a no-op: modules could never unload and their shut-down
# would never run.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  add_compile_options(-fno-gnu-unique)
endif()

if(KELVOR_SANITIZE AND KELVOR_TSAN)
  message(FATAL_ERROR "KELVOR_SANITIZE and KELVOR_TSAN cannot be combined")
endif()
if(KELVOR_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

if(KELVOR_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# kelvor_layer(NAME SOURCES... [DEPENDS layers...] [LIBS libs...])
# A platform layer: one shared library named kelvor_NAME with public headers
# in include/. Only the headers under include/ are visible to its users, and
# only what those headers declare is exported: symbols are hidden by default
# and each public header wraps its declarations in a
# `#pragma GCC visibility push(default)` region. Each folder under the
# layer's tools/ with a CMakeLists.txt (its build-time tools and extras) is
# added too.
function(kelvor_layer name)
  cmake_parse_arguments(L "" "" "SOURCES;DEPENDS;LIBS" ${ARGN})
  add_library(kelvor_${name} SHARED ${L_SOURCES})
  add_library(kelvor::${name} ALIAS kelvor_${name})
  set_target_properties(kelvor_${name} PROPERTIES
    C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden)
  target_include_directories(kelvor_${name}
    PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
    PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_compile_options(kelvor_${name} PRIVATE ${KELVOR_WARNINGS})
  foreach(dep IN LISTS L_DEPENDS)
    target_link_libraries(kelvor_${name} PUBLIC kelvor::${dep})
  endforeach()
  if(L_LIBS)
    target_link_libraries(kelvor_${name} PRIVATE ${L_LIBS})
  endif()
  file(GLOB extras LIST_DIRECTORIES true CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tools/*)
  foreach(dir IN LISTS extras)
    if(EXISTS ${dir}/CMakeLists.txt)
      add_subdirectory(${dir})
    endif()
  endforeach()
endfunction()

# kelvor_private_module(NAME MAP file SOURCES... [LIBS libs...])
# A module of the current layer (libNAME.so beside the layers), loaded by the
# layer when first needed. It exports only what the version script MAP (in
# the layer's folder) lets through, sees the layer's private headers, and is
# listed in the global property KELVOR_PRIVATE_MODULES, which the tests
# depend on and the install step installs.
function(kelvor_private_module name)
  cmake_parse_arguments(M "" "MAP" "SOURCES;LIBS" ${ARGN})
  add_library(${name} MODULE ${M_SOURCES})
  set_target_properties(${name} PROPERTIES C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden)
  target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_compile_options(${name} PRIVATE ${KELVOR_WARNINGS})
  target_link_libraries(${name} PRIVATE ${M_LIBS})
  set(map ${CMAKE_CURRENT_SOURCE_DIR}/${M_MAP})
  target_link_options(${name} PRIVATE ${KELVOR_NO_UNDEFINED} -Wl,--version-script=${map})
  set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${map})
  set_property(GLOBAL APPEND PROPERTY KELVOR_PRIVATE_MODULES ${name})
endfunction()

# kelvor_test(NAME SOURCES... [LIBS libs...])
# A GoogleTest binary registered with CTest, with the helpers the tests share
# (tests/support, included as "support/NAME.h"). Every test gets a fresh registry
# folder so no test sees another's settings or the user's own.
function(kelvor_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_compile_options(${name} PRIVATE ${KELVOR_WARNINGS})
  target_link_libraries(${name} PRIVATE ${T_LIBS} kelvor_test_support GTest::gtest GTest::gtest_main)
  # The layers' private modules, which the layers load when first needed.
  get_property(modules GLOBAL PROPERTY KELVOR_PRIVATE_MODULES)
  if(modules)
    add_dependencies(${name} ${modules})
  endif()
  # The shared layers' tests and the tests of many controls in one process
  # are what the ThreadSanitizer run builds (target tsan_tests).
  string(FIND "${CMAKE_CURRENT_SOURCE_DIR}/" "${PROJECT_SOURCE_DIR}/tests/platform/" layerTest)
  if(layerTest EQUAL 0 OR CMAKE_CURRENT_SOURCE_DIR STREQUAL "${PROJECT_SOURCE_DIR}/tests/concurrency")
    set_property(GLOBAL APPEND PROPERTY KELVOR_TSAN_TESTS ${name})
  endif()
  include(GoogleTest)
  gtest_discover_tests(${name}
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
    PROPERTIES ENVIRONMENT "KELVOR_TEST_TMP=${CMAKE_BINARY_DIR}/testtmp"
    DISCOVERY_TIMEOUT 60)
endfunction()

# Header self-containment: each listed header compiled alone.
function(kelvor_header_check name)
  cmake_parse_arguments(H "" "" "HEADERS;LIBS" ${ARGN})
  set(srcs)
  foreach(h IN LISTS H_HEADERS)
    string(MAKE_C_IDENTIFIER "${h}" id)
    set(f ${CMAKE_CURRENT_BINARY_DIR}/hc_${name}_${id}.cpp)
    file(GENERATE OUTPUT ${f} CONTENT "#include <${h}>\n")
    list(APPEND srcs ${f})
  endforeach()
  add_library(${name} OBJECT ${srcs})
  target_compile_options(${name} PRIVATE ${KELVOR_WARNINGS})
  target_link_libraries(${name} PRIVATE ${H_LIBS})
endfunction()

# Link option for modules: every symbol resolved at link time, except under
# clang's sanitizers, whose run-time comes from the program that loads them.
if(KELVOR_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  set(KELVOR_NO_UNDEFINED "")
else()
  set(KELVOR_NO_UNDEFINED "-Wl,--no-undefined")
endif()
