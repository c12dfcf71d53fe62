# -DTQ_SANITIZE=ON: the whole tree (libraries, programs, tools, the stand-in, tests) built with
# AddressSanitizer and UndefinedBehaviorSanitizer, so a child a test starts is checked as well
# as the test itself. Meant for clang (scripts/test.sh's clang leg); gcc takes the same flags.
if(NOT TQ_SANITIZE)
  return()
endif()

set(TQ_SANITIZE_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
add_compile_options(${TQ_SANITIZE_FLAGS})
add_link_options(${TQ_SANITIZE_FLAGS})

# What the sanitizers find is the point of this build, not the speed of its code (the tests wait
# on servers and windows far more than they compute). -O1 with line tables only (all a report's
# stack needs) took a few per cent less compile time than -O2 -g here, halves the objects and
# speeds up the links. Later options win, so these override the build type's -O2 -g.
option(TQ_SANITIZE_FAST_BUILD "-O1 and line tables only in the sanitizer build" ON)
if(TQ_SANITIZE_FAST_BUILD AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  add_compile_options(-O1 -gline-tables-only)
endif()

# The run-time options every test of this tree gets (tq_add_test adds them to its environment).
# Reports go to files, one per process, in sanitizer-reports/ of the build folder: a report of a
# child whose output a test discards (the stand-in server, a tool, a probe) is found there too.
# scripts/test.sh empties the folder before the tests and fails the leg if a report appears.
# Only system libraries built without sanitizers are suppressed, each for the reason written
# beside it in tests/sanitizers/.
set(TQ_SANITIZER_REPORTS ${CMAKE_BINARY_DIR}/sanitizer-reports)
file(MAKE_DIRECTORY ${TQ_SANITIZER_REPORTS})
set(_supp ${PROJECT_SOURCE_DIR}/tests/sanitizers)
get_filename_component(_clang_dir ${CMAKE_CXX_COMPILER} REALPATH)
get_filename_component(_clang_dir ${_clang_dir} DIRECTORY)
find_program(TQ_LLVM_SYMBOLIZER NAMES llvm-symbolizer HINTS ${_clang_dir})
# (strict_string_checks stays off: it makes strndup() of a buffer without a terminating zero, which
# is allowed and which libxkbcommon-x11 does with X replies, look like an overflow.)
set(_log log_path=${TQ_SANITIZER_REPORTS}/report)
set(TQ_SANITIZER_ENV
    "ASAN_OPTIONS=${_log}:detect_leaks=1:check_initialization_order=1:strict_init_order=1:detect_stack_use_after_return=1"
    "LSAN_OPTIONS=${_log}:suppressions=${_supp}/lsan.supp:print_suppressions=0"
    "UBSAN_OPTIONS=${_log}:suppressions=${_supp}/ubsan.supp:print_stacktrace=1:halt_on_error=1")
if(TQ_LLVM_SYMBOLIZER)
  list(APPEND TQ_SANITIZER_ENV "ASAN_SYMBOLIZER_PATH=${TQ_LLVM_SYMBOLIZER}")
endif()
