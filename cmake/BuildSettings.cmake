# Build settings compiled into the program. Packaging builds pass their own values.
set(KRT_DEFAULT_SERVER "https://krt.example.org" CACHE STRING
    "Address of the KRT server the program uses until the user chooses another")
set(KRT_PACKAGE_FORMAT "unknown" CACHE STRING
    "How this build is installed: deb, rpm, appimage or unknown")
set_property(CACHE KRT_PACKAGE_FORMAT PROPERTY STRINGS deb rpm appimage unknown)
if(NOT KRT_PACKAGE_FORMAT MATCHES "^(deb|rpm|appimage|unknown)$")
  message(FATAL_ERROR "KRT_PACKAGE_FORMAT must be deb, rpm, appimage or unknown")
endif()

# Development builds trust the test key whose secret half lives in tests/data/minisign.
file(READ "${CMAKE_CURRENT_SOURCE_DIR}/tests/data/minisign/test.pub.b64" _krt_test_pubkey)
string(STRIP "${_krt_test_pubkey}" _krt_test_pubkey)
set(KRT_UPDATE_PUBKEY "${_krt_test_pubkey}" CACHE STRING
    "Base64 of the minisign public key file that update downloads must be signed with")
if(NOT KRT_UPDATE_PUBKEY MATCHES "^[A-Za-z0-9+/]+=*$")
  message(FATAL_ERROR "KRT_UPDATE_PUBKEY must be Base64 text")
endif()

option(KRT_WERROR "Treat compiler warnings as errors" OFF)
option(KRT_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
