# What `cmake --install` puts under a prefix and how `make deb` packs it. Components:
#   cert         the command, its man page and copyright file
#   dev          headers, static libraries and the CMake package `cert` (find_package(cert))
#   debian_cert, debian_dev   what only the Debian packages carry (changelog, overrides)
include(CMakePackageConfigHelpers)

set(CERT_PACKAGE_MAINTAINER "cert maintainers <cert@${CERT_OPERATOR_DOMAIN}>" CACHE STRING
    "Maintainer field and changelog signature of the Debian packages")

set(cert_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/cert)
# A tree restricted by CERT_DIRS may hold no exported library at all.
get_property(cert_exported GLOBAL PROPERTY CERT_EXPORTED_TARGETS)
if(cert_exported)
  install(EXPORT cert-targets NAMESPACE cert:: DESTINATION ${cert_cmake_dir}
          FILE cert-targets.cmake COMPONENT dev)
  configure_package_config_file(cmake/cert-config.cmake.in
    ${PROJECT_BINARY_DIR}/cert-config.cmake INSTALL_DESTINATION ${cert_cmake_dir})
  # 0.x releases may break their interface with each minor version.
  write_basic_package_version_file(${PROJECT_BINARY_DIR}/cert-config-version.cmake
    COMPATIBILITY SameMinorVersion)
  install(FILES ${PROJECT_BINARY_DIR}/cert-config.cmake
                ${PROJECT_BINARY_DIR}/cert-config-version.cmake
          DESTINATION ${cert_cmake_dir} COMPONENT dev)
endif()

install(FILES packaging/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT cert)

# Debian's own files: a native package's changelog (compressed without name or time, so the
# package is the same on every build) and the overrides of intended lintian findings.
configure_file(packaging/changelog.in ${PROJECT_BINARY_DIR}/packaging/changelog @ONLY)
add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/packaging/changelog.gz
  COMMAND gzip -9nc changelog > changelog.gz
  WORKING_DIRECTORY ${PROJECT_BINARY_DIR}/packaging
  DEPENDS ${PROJECT_BINARY_DIR}/packaging/changelog)
add_custom_target(cert_changelog ALL DEPENDS ${PROJECT_BINARY_DIR}/packaging/changelog.gz)
install(FILES ${PROJECT_BINARY_DIR}/packaging/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/cert COMPONENT debian_cert EXCLUDE_FROM_ALL)
install(FILES packaging/cert.lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME cert
        COMPONENT debian_cert EXCLUDE_FROM_ALL)
install(FILES ${PROJECT_BINARY_DIR}/packaging/changelog.gz packaging/copyright
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/cert-dev COMPONENT debian_dev EXCLUDE_FROM_ALL)

# `make deb`: cert_<version>_<arch>.deb and cert-dev_<version>_<arch>.deb.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME cert)
set(CPACK_PACKAGE_VENDOR "cert maintainers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# Each package's description below begins with its own summary line.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL cert dev debian_cert debian_dev)
set(CPACK_COMPONENT_CERT_GROUP cert)
set(CPACK_COMPONENT_DEBIAN_CERT_GROUP cert)
set(CPACK_COMPONENT_DEV_GROUP dev)
set(CPACK_COMPONENT_DEBIAN_DEV_GROUP dev)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${CERT_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_CERT_PACKAGE_NAME cert)
set(CPACK_DEBIAN_CERT_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_CERT_DESCRIPTION
"TLS certificates for a Kubernetes operator's admission webhook
cert makes a private ECDSA P-256 root certificate authority and a server
certificate for the in-cluster DNS name of the webhook's Service, issued by
that root, and writes them with their keys as tls.crt, tls.key, ca.crt and
ca.key in the current directory. It is one statically linked binary meant
for an init container or a one-shot Job; the files become the webhook's
serving certificate and the caBundle of its webhook configuration.")
set(CPACK_DEBIAN_DEV_PACKAGE_NAME cert-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS
    "libssl-dev (>= 3), libboost-json1.81-dev, libfmt-dev, libgcc-12-dev")
set(CPACK_DEBIAN_DEV_DESCRIPTION
"development files of the packages shared by cert and its operator
Headers, static libraries and the CMake package cert (find_package(cert))
of the packages that the cert command shares with its Kubernetes operator:
the webhook certificate set and its expiry check, the structured JSON
logger, the VadiDoda v1alpha1 custom-resource API and the controller
endpoint parser.")
include(CPack)
