# Whether object files call an allocator other than the system layer's
# hooks. The libraries' code must take memory through the hooks only; a
# replaced global operator new in a test program cannot see what a DLL
# does, but the undefined symbols of the libraries' objects name every
# allocator their code can reach, on every system and for every path.
#
#   cmake -DNM=<nm> -DOBJECTS=<a.o|b.o|...> [-DALLOW_MALLOC=ON]
#         [-DSYMBOL_PREFIX=_] [-DEXPECT=<regex>] -P allocator_imports.cmake
#
# Names are matched as the C and C++ compilers write them (malloc,
# _Znwm), whatever the object format adds: SYMBOL_PREFIX is the character
# that the target puts before every name (an underscore on 32-bit Windows,
# where operator new is __Znwj), and a reference through an import table
# (__imp_NAME, for a function declared for DLL import) counts as one to
# NAME. Every mangling of size_t is known: operator new(size_t) is _Znwj
# on a 32-bit target, _Znwm on 64-bit Linux and _Znwy on 64-bit Windows.
#
# Refused: the global operator new (single, array, aligned, nothrow); the C
# allocators; the standard library's classes that allocate inside it
# (strings, string streams, locales, the exceptions that carry a string).
# ALLOW_MALLOC admits malloc and free, for the system layer's default
# hooks. Allowed: the global operator delete, which the deleting destructor
# of every polymorphic class names but which runs only on an object the
# caller made with the global operator new; and the exception runtime,
# whose memory belongs to the language. EXPECT turns the check round: it
# must find a refused symbol that matches the expression, which shows that
# it can.
set(refused
  "^_Zn[wa]"
  "^(calloc|realloc|strdup|strndup|_strdup|wcsdup|_wcsdup|aligned_alloc|posix_memalign|memalign|valloc|_aligned_malloc|_aligned_realloc|_aligned_free)$"
  "basic_string|_ZNK?Ss|basic_stringbuf|basic_stringstream|basic_ostringstream|basic_istringstream|_ZNSt6locale|_ZNSt8ios_base"
  "_ZNSt(13runtime_error|11logic_error|12out_of_range|16invalid_argument|12length_error|12domain_error|14overflow_error|15underflow_error|11range_error)"
  "__throw_(length|logic|out_of_range|out_of_range_fmt|invalid_argument|runtime|range|overflow|underflow|domain|system)_error")
if(NOT ALLOW_MALLOC)
  list(APPEND refused "^(malloc|free)$")
endif()

string(REPLACE "|" ";" objects "${OBJECTS}")
set(found "")
foreach(object IN LISTS objects)
  execute_process(COMMAND ${NM} --undefined-only ${object}
    OUTPUT_VARIABLE listing RESULT_VARIABLE status ERROR_VARIABLE errors)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${NM} failed on ${object}: ${errors}")
  endif()
  string(REPLACE "\n" ";" lines "${listing}")
  foreach(line IN LISTS lines)
    # "                 U name" (nm's own layout), the name last.
    if(NOT line MATCHES "U[ \t]+([^ \t]+)$")
      continue()
    endif()
    set(symbol "${CMAKE_MATCH_1}")
    string(REGEX REPLACE "^__imp_" "" symbol "${symbol}")
    if(NOT "${SYMBOL_PREFIX}" STREQUAL "")
      string(FIND "${symbol}" "${SYMBOL_PREFIX}" at)
      if(at EQUAL 0)
        string(LENGTH "${SYMBOL_PREFIX}" prefix_length)
        string(SUBSTRING "${symbol}" ${prefix_length} -1 symbol)
      endif()
    endif()
    foreach(pattern IN LISTS refused)
      if(symbol MATCHES "${pattern}")
        get_filename_component(object_name "${object}" NAME)
        list(APPEND found "${object_name}: ${symbol}")
        break()
      endif()
    endforeach()
  endforeach()
endforeach()

list(LENGTH objects object_count)
if(DEFINED EXPECT)
  list(FILTER found INCLUDE REGEX ": ${EXPECT}")
  if(NOT found)
    message(FATAL_ERROR "the check found nothing like ${EXPECT} in ${object_count} objects that use it")
  endif()
  list(GET found 0 first)
  message(STATUS "found, as it should: ${first}")
elseif(found)
  list(JOIN found "\n  " lines)
  message(FATAL_ERROR "allocators besides the memory hooks:\n  ${lines}")
else()
  message(STATUS "${object_count} objects call no allocator besides the memory hooks")
endif()
