# Build settings of a deployment. Every default uses the reserved domain quorvel.example.
set(QUORVEL_API_BASE "https://api.quorvel.example" CACHE STRING "Production API base: an HTTPS origin with no path")
set(QUORVEL_STAGING_API_BASE "https://staging.quorvel.example/api" CACHE STRING "Staging API base, ending in /api")
set(QUORVEL_WEB_APP "https://app.quorvel.example/app" CACHE STRING "Production web application")
set(QUORVEL_STAGING_WEB_APP "https://staging.quorvel.example/app" CACHE STRING "Staging web application")
set(QUORVEL_STAGING_MARKER "staging" CACHE STRING "A word that every staging host name contains")
set(QUORVEL_PRODUCT_DOMAIN "quorvel.example" CACHE STRING "The domain of the product's own servers: no page of it or of its subdomains is an EHR")
set(QUORVEL_SUPPORT_ADDRESS "support@quorvel.example" CACHE STRING "Support e-mail address")
set(QUORVEL_UPDATE_ENDPOINT "${QUORVEL_API_BASE}/agent/latest.json" CACHE STRING "Update manifest address, on the API host")
set(QUORVEL_UPDATE_PUBLIC_KEY "" CACHE STRING "minisign public key of updates; empty installs nothing")
set(QUORVEL_EXTENSION_ID "ciklfikoomoddohlgjhbkniobhhkafbj" CACHE STRING "Id of the companion extension loaded unpacked (the stand-in's by default)")
set(QUORVEL_STORE_EXTENSION_ID "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaab" CACHE STRING "Id of the extension published in the Chrome Web Store")
set(QUORVEL_MANAGED_EXTENSION_ID "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaac" CACHE STRING "Id of the extension that organisations install")
set(QUORVEL_NATIVE_HOST_NAME "example.quorvel.agent" CACHE STRING "Native-messaging host name: the manifest's name and file")
set(QUORVEL_STORE_DETAIL_PREFIX "https://chromewebstore.google.com/detail/" CACHE STRING "Address prefix of the store's detail pages")
# The version is the project's unless a build names another: a build folder follows the project's version as it
# changes, and keeps one given on the command line.
if(NOT DEFINED QUORVEL_VERSION OR QUORVEL_VERSION STREQUAL "${QUORVEL_PROJECT_VERSION_SEEN}")
    set(QUORVEL_VERSION "${PROJECT_VERSION}" CACHE STRING "Version of the agent" FORCE)
endif()
set(QUORVEL_PROJECT_VERSION_SEEN "${PROJECT_VERSION}" CACHE INTERNAL "The project's version at the last configure")

configure_file(${CMAKE_SOURCE_DIR}/cmake/build_settings.hpp.in ${CMAKE_BINARY_DIR}/generated/build_settings.hpp @ONLY)
