# The filter's arithmetic must be plain IEEE double: every product and every
# sum rounded on its own. Contraction into fused multiply-add, fast-math and
# friends would change the results, so they are switched off for every target
# of the project and refused if a user asks for them.
foreach(flags IN ITEMS CMAKE_CXX_FLAGS CMAKE_CXX_FLAGS_RELEASE CMAKE_CXX_FLAGS_RELWITHDEBINFO
                       CMAKE_CXX_FLAGS_DEBUG CMAKE_CXX_FLAGS_MINSIZEREL)
  if("${${flags}}" MATCHES "fast-math|Ofast|ffp-contract=fast|ffp-contract=on|fp:fast|fp:contract|funsafe-math|fassociative-math|freciprocal-math")
    message(FATAL_ERROR "${flags} asks for inexact floating point (${${flags}}); firbench must compute plain IEEE doubles")
  endif()
endforeach()

if(MSVC)
  add_compile_options(/fp:precise)
else()
  add_compile_options(-ffp-contract=off -fno-fast-math)
endif()
