# Every target of the project gets the same warnings; third-party headers come in as system headers.
add_library(krt_warnings INTERFACE)
target_compile_options(krt_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion
  $<$<BOOL:${KRT_WERROR}>:-Werror>
  # GCC 12 reports false -Wrestrict overlaps inside libstdc++'s string code once it inlines
  # at -O2 and above (GCC bug 105329); the warning stays on for other compilers.
  $<$<AND:$<CXX_COMPILER_ID:GNU>,$<VERSION_LESS:$<CXX_COMPILER_VERSION>,13>>:-Wno-restrict>)

if(KRT_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
