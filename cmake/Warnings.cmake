# Every target of the project gets the same warnings; third-party headers come in as system headers.
add_library(krt_warnings INTERFACE)
target_compile_options(krt_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion
  $<$<BOOL:${KRT_WERROR}>:-Werror>)

if(KRT_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
