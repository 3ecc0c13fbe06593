# Installing the server, its Debian package (CPack), its MCP bundle (.mcpb),
# its npm packages and its MCP registry entry: `make install`, `make package`,
# `make bundle` and `make npm` (README.md, "Connect it to your MCP host").
# Included from the top-level CMakeLists.txt after the server target; the
# packaging tests are registered here too.

include(GNUInstallDirs)
find_package(Python3 REQUIRED COMPONENTS Interpreter)

# The sources are MIT (LICENSE). The server binary contains libfyaml's
# GPL-2 file src/lib/fy-list.h, so the binary as a whole is distributed under
# GPL-2.0 (THIRD-PARTY-NOTICES.txt says why and where its source is).
set(TARNEL_BINARY_LICENSE "GPL-2.0-only")
set(TARNEL_PKG_DIR ${CMAKE_CURRENT_LIST_DIR})
set(TARNEL_PKG_OUT ${CMAKE_BINARY_DIR}/packaging)
set(TARNEL_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/tarnel-mcp-server)
file(MAKE_DIRECTORY ${TARNEL_PKG_OUT})

# BUILD-INFO names the commit and the Debian source packages the binary was
# linked from. It is checked at every build (and rewritten when it changed),
# so that it follows commits that leave the binary as it is.
find_file(TARNEL_JSON_HEADER nlohmann/json.hpp)
set(TARNEL_LINKED_ARGS --linked nlohmann-json=${TARNEL_JSON_HEADER})
if(FYAML_ARCHIVE)
  list(APPEND TARNEL_LINKED_ARGS --linked libfyaml=${FYAML_ARCHIVE})
endif()
if(NOT TARNEL_SANITIZE)
  list(APPEND TARNEL_LINKED_ARGS --static-runtime)
endif()
add_custom_target(build_info ALL
  COMMAND ${Python3_EXECUTABLE} ${TARNEL_PKG_DIR}/build_info.py
          --output ${TARNEL_PKG_OUT}/BUILD-INFO --version ${PROJECT_VERSION}
          --source-dir ${PROJECT_SOURCE_DIR} --compiler ${CMAKE_CXX_COMPILER} ${TARNEL_LINKED_ARGS}
  BYPRODUCTS ${TARNEL_PKG_OUT}/BUILD-INFO
  COMMENT "Recording the build's sources in BUILD-INFO"
  VERBATIM)

# Debian's copyright file: the licence and the notices, one after the other.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/THIRD-PARTY-NOTICES.txt)
file(READ ${PROJECT_SOURCE_DIR}/LICENSE TARNEL_LICENSE_TEXT)
file(READ ${PROJECT_SOURCE_DIR}/THIRD-PARTY-NOTICES.txt TARNEL_NOTICES_TEXT)
file(WRITE ${TARNEL_PKG_OUT}/copyright
  "tarnel-mcp-server ${PROJECT_VERSION}\n\n"
  "The licence of this project's source code (LICENSE), then the licence of the\n"
  "program and the notices of the libraries inside it (THIRD-PARTY-NOTICES.txt).\n"
  "The licence texts are in LICENSES/ beside this file; on Debian systems the GNU\n"
  "General Public Licenses are also in /usr/share/common-licenses/GPL-2 and GPL-3.\n\n"
  "${TARNEL_LICENSE_TEXT}\n\n${TARNEL_NOTICES_TEXT}")

# Everything is in the component "server": staging the bundle installs that
# component, which writes install_manifest_server.txt, not install_manifest.txt.
install(TARGETS tarnel-mcp-server RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT server)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/THIRD-PARTY-NOTICES.txt
              ${TARNEL_PKG_OUT}/BUILD-INFO ${TARNEL_PKG_OUT}/copyright
        DESTINATION ${TARNEL_DOC_DIR} COMPONENT server)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/LICENSES/ DESTINATION ${TARNEL_DOC_DIR}/LICENSES COMPONENT server)

# The Debian package and the bundle are made from the Linux build; a Windows
# build (build-windows/) only installs, and its binary joins the Linux bundle.
if(WIN32)
  return()
endif()

# The manual page, tarnel-mcp-server(1), and the package's changelog (Debian's
# format; the package is native), both compressed as Debian wants them.
# The changelog's newest entry is the project's version: a new version needs
# a new entry.
file(STRINGS ${TARNEL_PKG_DIR}/debian/changelog TARNEL_CHANGELOG_TOP LIMIT_COUNT 1)
string(REPLACE "." "\\." TARNEL_VERSION_PATTERN "${PROJECT_VERSION}")
if(NOT TARNEL_CHANGELOG_TOP MATCHES "^tarnel-mcp-server \\(${TARNEL_VERSION_PATTERN}\\) ")
  message(FATAL_ERROR "packaging/debian/changelog opens with \"${TARNEL_CHANGELOG_TOP}\": "
                      "add an entry for version ${PROJECT_VERSION} on top")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${TARNEL_PKG_DIR}/debian/changelog)
configure_file(${TARNEL_PKG_DIR}/man/tarnel-mcp-server.1.in ${TARNEL_PKG_OUT}/tarnel-mcp-server.1 @ONLY)
configure_file(${TARNEL_PKG_DIR}/debian/changelog ${TARNEL_PKG_OUT}/changelog COPYONLY)
add_custom_command(
  OUTPUT ${TARNEL_PKG_OUT}/tarnel-mcp-server.1.gz ${TARNEL_PKG_OUT}/changelog.gz
  COMMAND gzip -9nkf ${TARNEL_PKG_OUT}/tarnel-mcp-server.1 ${TARNEL_PKG_OUT}/changelog
  DEPENDS ${TARNEL_PKG_OUT}/tarnel-mcp-server.1 ${TARNEL_PKG_OUT}/changelog
  COMMENT "Compressing the manual page and the changelog"
  VERBATIM)
add_custom_target(documentation ALL DEPENDS ${TARNEL_PKG_OUT}/tarnel-mcp-server.1.gz ${TARNEL_PKG_OUT}/changelog.gz)
install(FILES ${TARNEL_PKG_OUT}/tarnel-mcp-server.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT server)
install(FILES ${TARNEL_PKG_OUT}/changelog.gz DESTINATION ${TARNEL_DOC_DIR} COMPONENT server)

# The Debian package: build/tarnel-mcp-server_<version>_<arch>.deb, its
# Depends found by dpkg-shlibdeps.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tarnel-mcp-server)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "tarnel-mcp-server developers <dev@tarnel.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "MCP server giving an AI agent safe access to markdown note vaults")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "A Model Context Protocol server that an AI agent's host starts as a console\n"
  "process. It speaks JSON-RPC over standard input and output and offers twelve\n"
  "tools to search, read and write the markdown notes of a vault, only inside it:\n"
  "creation never overwrites a note, replacements can be guarded by the note's\n"
  "modification time, saves are atomic and runaway writes are refused.")
string(REPLACE ";" "" CPACK_DEBIAN_PACKAGE_DESCRIPTION "${CPACK_DEBIAN_PACKAGE_DESCRIPTION}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS git)  # clone_vault runs the system git
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
include(CPack)

# The npm tools of the packaging (the bundle tool, the registry entry's schema
# validator): tarnel_npm_tools(target folder source) copies source's
# package.json and package-lock.json into folder and installs them there with
# `npm ci` (never into the source tree), as the custom target `target`.
find_program(TARNEL_NPM npm)
function(tarnel_npm_tools target folder source)
  add_custom_command(
    OUTPUT ${folder}/node_modules/.package-lock.json
    COMMAND ${CMAKE_COMMAND} -E make_directory ${folder}
    COMMAND ${CMAKE_COMMAND} -E copy ${source}/package.json ${source}/package-lock.json ${folder}
    COMMAND ${CMAKE_COMMAND} -E chdir ${folder} ${TARNEL_NPM} ci --no-audit --no-fund --loglevel=error
    DEPENDS ${source}/package.json ${source}/package-lock.json
    COMMENT "Installing ${source}/package-lock.json into ${folder} (npm ci)")
  add_custom_target(${target} DEPENDS ${folder}/node_modules/.package-lock.json)
endfunction()

# The MCP bundle: build/tarnel-mcp-server-<version>.mcpb, packed by the bundle
# tool that packaging/mcpb/package-lock.json pins, installed into
# build/mcpb-cli. The Windows build at build-windows/tarnel-mcp-server.exe
# (make bundle makes it first) goes into the bundle too.
set(TARNEL_BUNDLE ${CMAKE_BINARY_DIR}/tarnel-mcp-server-${PROJECT_VERSION}.mcpb)
set(TARNEL_MCPB_CLI_DIR ${CMAKE_BINARY_DIR}/mcpb-cli)
set(TARNEL_MCPB ${TARNEL_MCPB_CLI_DIR}/node_modules/.bin/mcpb)
set(TARNEL_WIN32_BINARY ${PROJECT_SOURCE_DIR}/build-windows/tarnel-mcp-server.exe)

# The npm packages and the MCP registry entry, after the bundle (make npm):
# build/npm/*.tgz, the launcher and one package per platform with the Linux
# and the Windows program (make_npm.py), and build/server.json, which names
# the launcher and the bundle, checked against packaging/registry's schema by
# the validator its package-lock.json pins (build/registry-tools). make npm
# sets the registry name and the bundle's download base (Makefile).
set(TARNEL_REGISTRY_NAME "" CACHE STRING "The server's reverse-DNS name in the MCP registry (make npm sets it)")
set(TARNEL_BUNDLE_URL_BASE "" CACHE STRING
    "Where release files are downloaded from, before /v<version>/<file> (make npm sets it)")
set(TARNEL_REGISTRY_TOOLS_DIR ${CMAKE_BINARY_DIR}/registry-tools)

if(TARNEL_NPM)
  tarnel_npm_tools(mcpb_cli ${TARNEL_MCPB_CLI_DIR} ${TARNEL_PKG_DIR}/mcpb)
  add_custom_target(bundle
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${TARNEL_PKG_OUT}/bundle-install
    COMMAND ${CMAKE_COMMAND} --install ${CMAKE_BINARY_DIR} --component server --strip
            --prefix ${TARNEL_PKG_OUT}/bundle-install
    COMMAND ${Python3_EXECUTABLE} ${TARNEL_PKG_DIR}/mcpb/make_bundle.py
            --install-tree ${TARNEL_PKG_OUT}/bundle-install --staging ${TARNEL_PKG_OUT}/bundle
            --output ${TARNEL_BUNDLE} --version ${PROJECT_VERSION} --license ${TARNEL_BINARY_LICENSE}
            --mcpb ${TARNEL_MCPB} --win32-binary ${TARNEL_WIN32_BINARY}
    DEPENDS tarnel-mcp-server build_info documentation mcpb_cli
    COMMENT "Packing ${TARNEL_BUNDLE}"
    VERBATIM)

  tarnel_npm_tools(registry_tools ${TARNEL_REGISTRY_TOOLS_DIR} ${TARNEL_PKG_DIR}/registry)
  add_custom_target(npm
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${TARNEL_PKG_OUT}/npm-install
    COMMAND ${CMAKE_COMMAND} --install ${CMAKE_BINARY_DIR} --component server --strip
            --prefix ${TARNEL_PKG_OUT}/npm-install
    COMMAND ${Python3_EXECUTABLE} ${TARNEL_PKG_DIR}/npm/make_npm.py
            --install-tree ${TARNEL_PKG_OUT}/npm-install --win32-binary ${TARNEL_WIN32_BINARY}
            --launcher ${TARNEL_PKG_DIR}/npm/launcher --version ${PROJECT_VERSION}
            --license ${TARNEL_BINARY_LICENSE} --registry-name "${TARNEL_REGISTRY_NAME}"
            --staging ${TARNEL_PKG_OUT}/npm --output ${CMAKE_BINARY_DIR}/npm --npm ${TARNEL_NPM}
    COMMAND ${Python3_EXECUTABLE} ${TARNEL_PKG_DIR}/registry/make_server_json.py
            --name "${TARNEL_REGISTRY_NAME}" --version ${PROJECT_VERSION} --bundle ${TARNEL_BUNDLE}
            --bundle-url-base "${TARNEL_BUNDLE_URL_BASE}" --validator ${TARNEL_REGISTRY_TOOLS_DIR}
            --output ${CMAKE_BINARY_DIR}/server.json
    DEPENDS tarnel-mcp-server build_info documentation registry_tools
    COMMENT "Packing the npm packages into ${CMAKE_BINARY_DIR}/npm and writing server.json"
    VERBATIM)
else()
  foreach(target bundle npm)
    add_custom_target(${target}
      COMMAND ${CMAKE_COMMAND} -E echo "make ${target} needs npm: ./scripts/install-deps --bundle installs it"
      COMMAND ${CMAKE_COMMAND} -E false)
  endforeach()
endif()

# The packaging tests check the artefacts of the Release build in build/
# (`make test` makes them first) and the README's host set-up snippets.
if(TARNEL_TESTS AND NOT CMAKE_CROSSCOMPILING)
  set(TARNEL_ARTEFACT_DIR ${PROJECT_SOURCE_DIR}/build CACHE PATH
      "The Release build folder whose installation, .deb and .mcpb the packaging tests check")
  # name|test file|its arguments
  set(TARNEL_PACKAGING_TESTS
    "install|test_install.py"
    "deb|test_deb.py|PackageFile"
    "deb_install|test_deb.py|InstalledPackage"
    "bundle|test_bundle.py"
    "npm|test_npm.py|Tarballs"
    "npm_install|test_npm.py|Installed"
    "npm_win32|test_npm.py|Win32Program"
    "registry|test_registry.py"
    "readme|test_readme.py")
  foreach(entry IN LISTS TARNEL_PACKAGING_TESTS)
    string(REPLACE "|" ";" entry "${entry}")
    list(POP_FRONT entry test_name test_file)
    add_test(NAME packaging.${test_name}
             COMMAND ${Python3_EXECUTABLE} ${TARNEL_PKG_DIR}/tests/${test_file} ${entry})
    set_tests_properties(packaging.${test_name} PROPERTIES
      LABELS packaging SKIP_RETURN_CODE 77 TIMEOUT 300
      ENVIRONMENT "TARNEL_SOURCE_DIR=${PROJECT_SOURCE_DIR};TARNEL_ARTEFACT_DIR=${TARNEL_ARTEFACT_DIR};TARNEL_VERSION=${PROJECT_VERSION};TARNEL_BINARY_LICENSE=${TARNEL_BINARY_LICENSE}")
  endforeach()
  # The README test asks this build's server for its tool catalogue; the npm
  # session uses the MCP SDK that the interop tests install.
  set_property(TEST packaging.readme APPEND PROPERTY ENVIRONMENT
    "TARNEL_SERVER_BINARY=$<TARGET_FILE:tarnel-mcp-server>")
  set_property(TEST packaging.npm_install APPEND PROPERTY ENVIRONMENT
    "TARNEL_SDK_FOLDER=${CMAKE_BINARY_DIR}/tests/interop")
  # The launcher's choice of platform package, a table.
  find_program(TARNEL_NODE node REQUIRED)
  add_test(NAME packaging.npm_choice COMMAND ${TARNEL_NODE} --test ${TARNEL_PKG_DIR}/tests/launcher_choice.test.mjs)
  set_tests_properties(packaging.npm_choice PROPERTIES LABELS packaging TIMEOUT 60)
  # They read build/ and the install test rebuilds it with make: one at a time.
  set_tests_properties(packaging.install packaging.deb packaging.deb_install packaging.bundle PROPERTIES
    RESOURCE_LOCK tarnel_release_build)
endif()
