# cmake -DBUILD_DIR=... -DWORK=... -DVERSION=... -DLINTIAN=... -P checkdeb.cmake
# Builds the Debian package from the build tree, has lintian check it, installs it into an empty
# root with dpkg, starts the installed program, removes the package and looks for what is left.
foreach(tool LINTIAN)
    if(NOT ${tool} OR NOT EXISTS "${${tool}}")
        message(FATAL_ERROR "${tool} not found; run scripts/deps")
    endif()
endforeach()

function(run)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT status EQUAL 0)
        string(JOIN " " command ${ARGN})
        message(FATAL_ERROR "${command} failed (${status}):\n${out}\n${err}")
    endif()
    set(out "${out}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
run(${CMAKE_CPACK_COMMAND} -G DEB -B ${WORK}/out --config ${BUILD_DIR}/CPackConfig.cmake)
set(deb ${WORK}/out/tessary_${VERSION}_amd64.deb)
if(NOT EXISTS ${deb})
    file(GLOB made ${WORK}/out/*.deb)
    message(FATAL_ERROR "no ${deb}; made: ${made}")
endif()

# Depends: the linked libraries from dpkg-shlibdeps and the modules the window loads.
run(dpkg-deb --field ${deb} Depends)
foreach(dependency libc6 libqt6core6 libqt6quick6 libqt6dbus6 qml6-module-qtquick-controls qt6-qpa-plugins)
    if(NOT out MATCHES "(^|, )${dependency}[ ,(\n]")
        message(FATAL_ERROR "Depends lacks ${dependency}: ${out}")
    endif()
endforeach()

run(dpkg-deb --contents ${deb})
set(contents "${out}")
foreach(file usr/bin/tessary usr/bin/tessary-cli
        usr/share/applications/app.tessary.Tessary.desktop
        usr/share/metainfo/app.tessary.Tessary.metainfo.xml
        usr/share/icons/hicolor/scalable/apps/app.tessary.Tessary.svg
        usr/share/tessary/help/public/index.html
        usr/share/doc/tessary/copyright)
    if(NOT contents MATCHES " \\./${file}\n")
        message(FATAL_ERROR "the package lacks ${file}:\n${contents}")
    endif()
endforeach()

execute_process(COMMAND ${LINTIAN} --fail-on error --tag-display-limit 0 ${deb}
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
message(STATUS "lintian:\n${out}")
if(NOT status EQUAL 0)
    message(FATAL_ERROR "lintian found errors")
endif()

# An empty root with only dpkg's database: the package's files are all there is in it.
set(root ${WORK}/root)
file(MAKE_DIRECTORY ${root}/var/lib/dpkg/info ${root}/var/lib/dpkg/updates)
file(TOUCH ${root}/var/lib/dpkg/status ${root}/var/lib/dpkg/available)
# Its dependencies are the build machine's (not in the empty root), so they are not checked here.
run(dpkg --root=${root} --force-depends --force-script-chrootless --no-triggers --install ${deb})
run(env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=none-such ${root}/usr/bin/tessary --version)
if(NOT out STREQUAL "Tessary ${VERSION}\n")
    message(FATAL_ERROR "tessary --version said: ${out}")
endif()
run(${root}/usr/bin/tessary-cli --help)

run(dpkg --root=${root} --force-depends --force-script-chrootless --no-triggers --purge tessary)
file(GLOB_RECURSE left LIST_DIRECTORIES false ${root}/usr/* ${root}/etc/*)
if(left)
    message(FATAL_ERROR "left behind after removal: ${left}")
endif()
