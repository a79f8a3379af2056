# Build settings compiled into the program. Packaging builds pass their own values.
set(KRT_DEFAULT_SERVER "https://krt.example.org" CACHE STRING
    "Address of the KRT server the program uses until the user chooses another")
set(KRT_PACKAGE_FORMAT "unknown" CACHE STRING
    "How this build is installed: deb, rpm, appimage or unknown")
set_property(CACHE KRT_PACKAGE_FORMAT PROPERTY STRINGS deb rpm appimage unknown)
if(NOT KRT_PACKAGE_FORMAT MATCHES "^(deb|rpm|appimage|unknown)$")
  message(FATAL_ERROR "KRT_PACKAGE_FORMAT must be deb, rpm, appimage or unknown")
endif()

# Builds that become packages for users must carry the public half of the key that release
# updates are signed with. They are configured with KRT_PACKAGING=ON, and then the key has to be
# named on the command line: a package that silently trusted the test key would accept updates
# signed with a secret key that anyone with this source tree holds.
option(KRT_PACKAGING "Configure a build that becomes a package for users (requires KRT_UPDATE_PUBKEY)" OFF)

# A package's program is hardened as Debian's own packages are (dpkg-buildflags): checked
# buffer functions, stack protection, and relocations resolved and made read-only at start.
if(KRT_PACKAGING)
  add_compile_options(-fstack-protector-strong
                      "$<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=2>")
  add_link_options(LINKER:-z,relro LINKER:-z,now)
endif()

# The cache holds only a key that was given. Left empty, development builds trust the test key
# whose secret half lives in tests/data/minisign; the effective key is then a normal variable
# that shadows the empty cache entry for the rest of the configuration.
set(KRT_UPDATE_PUBKEY "" CACHE STRING
    "Base64 of the minisign public key file that update downloads must be signed with (empty: the test key)")
# A package that trusts the test key is for testing only, and is made only when asked for by
# name; scripts/package --test-key asks for it.
option(KRT_ALLOW_TEST_KEY
       "Let a packaging build trust the test update key of tests/data/minisign (test packages only)" OFF)
set(_krt_test_pubkey_file "${CMAKE_CURRENT_SOURCE_DIR}/tests/data/minisign/test.pub.b64")
if(KRT_UPDATE_PUBKEY STREQUAL "")
  if(KRT_PACKAGING)
    message(FATAL_ERROR
      "KRT_PACKAGING is ON but no KRT_UPDATE_PUBKEY was given: a package must carry the public "
      "key that release updates are signed with. Pass -DKRT_UPDATE_PUBKEY=<Base64 of the minisign "
      "public key file>.")
  endif()
  file(READ "${_krt_test_pubkey_file}" KRT_UPDATE_PUBKEY)
  string(STRIP "${KRT_UPDATE_PUBKEY}" KRT_UPDATE_PUBKEY)
endif()

# The key is read as the program reads it, and the test key is known by its key id and key:
# the same key under another comment or with CRLF line ends is still the test key. CMake cannot
# decode Base64, and Python is needed by the build anyway (cmake/Install.cmake).
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(_krt_key_check_options)
if(KRT_PACKAGING)
  list(APPEND _krt_key_check_options --packaging)
  if(KRT_ALLOW_TEST_KEY)
    list(APPEND _krt_key_check_options --allow-test-key)
  endif()
endif()
execute_process(
  COMMAND "${Python3_EXECUTABLE}" "${CMAKE_CURRENT_SOURCE_DIR}/cmake/update_key.py"
          "${KRT_UPDATE_PUBKEY}" "${_krt_test_pubkey_file}" ${_krt_key_check_options}
  RESULT_VARIABLE _krt_key_status
  OUTPUT_VARIABLE _krt_key_kind
  ERROR_VARIABLE _krt_key_refusal
  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_STRIP_TRAILING_WHITESPACE)
if(NOT _krt_key_status EQUAL 0)
  message(FATAL_ERROR "${_krt_key_refusal}")
endif()
# Rerun the check when the test key or the check itself changes.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             "${_krt_test_pubkey_file}" "${CMAKE_CURRENT_SOURCE_DIR}/cmake/update_key.py")

# A build that trusts the test key says so wherever its version is shown: in the line that
# "krt-desktop --version" prints and, for packages, in the package description.
if(_krt_key_kind STREQUAL "test")
  if(KRT_PACKAGING)
    message(WARNING
      "This package trusts the TEST update key of tests/data/minisign, whose secret half is part "
      "of the source tree. Such a package is for testing only; never hand it to users.")
  endif()
  set(KRT_TEST_BUILD ON)
  set(KRT_VERSION_LINE
      "krt-desktop ${PROJECT_VERSION} (TEST BUILD: trusts the test update key of the source tree)")
else()
  set(KRT_TEST_BUILD OFF)
  set(KRT_VERSION_LINE "krt-desktop ${PROJECT_VERSION}")
endif()

option(KRT_WERROR "Treat compiler warnings as errors" OFF)
option(KRT_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
