# The Debian package: `cpack -G DEB` in the build tree (scripts/package does it from a release
# build) makes tessary_<version>_amd64.deb with everything `cmake --install` puts under /usr.
# The libraries it needs come from dpkg-shlibdeps over the binaries; what the window loads at run
# time (the QML modules, the platform and image plugins) no binary links, so it is named here.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tessary)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Tessary developers")
set(CPACK_PACKAGE_CONTACT "Tessary developers <developers@tessary.app>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "chat client for language models with MCP tools")
set(CPACK_PACKAGE_DESCRIPTION
    "A desktop chat client for large language models. It talks to the model\n"
    "service you configure and lets the model use tools served by MCP servers\n"
    "that you add, asking you before every tool call. Conversations are kept\n"
    "in an encrypted store on your machine.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://tessary.app/")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
set(TESSARY_RUNTIME_DEPENDS
    qml6-module-qtqml
    qml6-module-qtqml-models
    qml6-module-qtqml-workerscript
    qml6-module-qtquick
    qml6-module-qtquick-controls
    qml6-module-qtquick-templates
    qml6-module-qtquick-layouts
    qml6-module-qtquick-window
    qml6-module-qtquick-dialogs
    # The file dialogs' own implementation, where the desktop offers none.
    qml6-module-qt-labs-folderlistmodel
    qml6-module-qt-labs-qmlmodels
    qt6-qpa-plugins
    qt6-svg-plugins)
string(JOIN ", " CPACK_DEBIAN_PACKAGE_DEPENDS ${TESSARY_RUNTIME_DEPENDS})
# Wayland sessions use qt6-wayland when installed; X11 (and XWayland) need nothing more. The
# toolkit's own catalogues translate its standard texts (our own are embedded).
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-wayland, qt6-translations-l10n")
# Permissions as a Debian package wants them (0644 files, 0755 directories and programs).
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
include(CPack)
