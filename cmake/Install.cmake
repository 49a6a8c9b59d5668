# What `cmake --install` puts where, and the Debian package of it (cpack -G DEB):
#   bin/                         the programs
#   lib/python3/dist-packages/   the Python client (kpxclient and its modules) and
#                                kpx_cad2job, the module of the kpx-cad2job script
#   share/lumenar/examples/      scenes, jobs, the site files a data root starts with
#   share/lumenar/scripts/       seed_site.sh, which gives a data root those files
#   share/doc/lumenar/           the README and docs/, with their pictures
#   lib/systemd/system/          lumenar-laser.service, kpx-headsim.service
# Nothing of the build tree is baked in: the simulated head's default scene is
# compiled into it, and the seed script finds the site files beside itself.
include(GNUInstallDirs)

set(KPX_SHARE_DIR ${CMAKE_INSTALL_DATADIR}/lumenar)
set(KPX_DOC_SUBDIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/lumenar)

install(TARGETS LumenarLaser ServiceDiag RasterBench Diagnostics LumenarStation kpx-headsim kpxcmd kpxhead kpx-dl2ilda
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# kpx-cad2job is Python on Debian's interpreter and ezdxf: its script beside
# the programs, its module where that interpreter finds it.
install(PROGRAMS clients/python/kpx-cad2job DESTINATION ${CMAKE_INSTALL_BINDIR})
install(DIRECTORY clients/python/kpx_cad2job DESTINATION lib/python3/dist-packages
        PATTERN "__pycache__" EXCLUDE)
# The Python client for Debian's interpreter: the modules that
# clients/python/pyproject.toml names.
install(FILES clients/python/kpxclient.py clients/python/kpx_protocol.py clients/python/kpx_commands.py
        DESTINATION lib/python3/dist-packages)
install(DIRECTORY examples/ DESTINATION ${KPX_SHARE_DIR}/examples
        PATTERN "__pycache__" EXCLUDE)
install(PROGRAMS scripts/seed_site.sh DESTINATION ${KPX_SHARE_DIR}/scripts)
install(FILES README.md DESTINATION ${KPX_DOC_SUBDIR})
install(DIRECTORY docs/ DESTINATION ${KPX_DOC_SUBDIR}/docs)

# The units name the programs by the prefix they are installed under, which
# cpack sets to the package's when it installs: so they are written then.
foreach(unit lumenar-laser kpx-headsim)
  install(CODE "
    set(KPX_BIN_DIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
    set(KPX_DOC_DIR \"\${CMAKE_INSTALL_PREFIX}/${KPX_DOC_SUBDIR}\")
    configure_file(\"${PROJECT_SOURCE_DIR}/packaging/systemd/${unit}.service.in\"
                   \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/lib/systemd/system/${unit}.service\" @ONLY)
    message(STATUS \"Installing: \$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/lib/systemd/system/${unit}.service\")
  ")
endforeach()

set(CPACK_PACKAGE_NAME lumenar)
set(CPACK_PACKAGE_VENDOR "Lumenar")
set(CPACK_PACKAGE_CONTACT "Lumenar projector software <support@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Laser projector control server, simulated head and tools")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# kpx-cad2job's: the interpreter, the DXF library and the stroke fonts.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser, python3, python3-ezdxf, hershey-fonts-data")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/packaging/debian/postinst
    ${PROJECT_SOURCE_DIR}/packaging/debian/prerm
    ${PROJECT_SOURCE_DIR}/packaging/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
# Only the installed programs; the tests and benchmarks stay in the build tree.
set(CPACK_GENERATOR DEB)
include(CPack)
