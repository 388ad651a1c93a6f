# Build settings of a deployment. Every default uses the reserved domain quorvel.example.
set(QUORVEL_API_BASE "https://api.quorvel.example" CACHE STRING "Production API base: an HTTPS origin with no path")
set(QUORVEL_STAGING_API_BASE "https://staging.quorvel.example/api" CACHE STRING "Staging API base, ending in /api")
set(QUORVEL_WEB_APP "https://app.quorvel.example/app" CACHE STRING "Production web application")
set(QUORVEL_STAGING_WEB_APP "https://staging.quorvel.example/app" CACHE STRING "Staging web application")
set(QUORVEL_STAGING_MARKER "staging" CACHE STRING "A word that every staging host name contains")
set(QUORVEL_SUPPORT_ADDRESS "support@quorvel.example" CACHE STRING "Support e-mail address")
set(QUORVEL_UPDATE_ENDPOINT "https://updates.quorvel.example/agent/{{target}}/{{current_version}}" CACHE STRING "Update manifest address")
set(QUORVEL_UPDATE_PUBLIC_KEY "" CACHE STRING "minisign public key of updates; empty installs nothing")
set(QUORVEL_EXTENSION_ID "" CACHE STRING "Id of the companion browser extension")
set(QUORVEL_VERSION "${PROJECT_VERSION}" CACHE STRING "Version of the agent")

configure_file(${CMAKE_SOURCE_DIR}/cmake/build_settings.hpp.in ${CMAKE_BINARY_DIR}/generated/build_settings.hpp @ONLY)
