# The Debian package (`make package`, or `cpack -G DEB` in a build tree): the executable, its
# desktop entry and icons, installed under /usr. Library dependencies come from dpkg-shlibdeps;
# what the program needs without linking to it is listed by hand.
set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "quorvane-desktop")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "Quorvane")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${QV_SUMMARY}")
set(CPACK_PACKAGE_DESCRIPTION
    "Offloads photos and videos from memory cards and folders, reviews them per event, and uploads\nwhat the Quorvane platform does not hold yet, in the background.")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME "DEB-DEFAULT")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Quorvane <desktop@quorvane.app>")
set(CPACK_DEBIAN_PACKAGE_SECTION "graphics")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://quorvane.app")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Video playback in the page (camera H.264 and HEVC), certificates for HTTPS, and pkexec, through
# which an update is installed.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "gstreamer1.0-plugins-good, gstreamer1.0-libav, ca-certificates, pkexec")
# Without a Secret Service the sign-in lasts for one run only.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring, gstreamer1.0-plugins-bad, gstreamer1.0-gl")
include(CPack)

if(QV_BUILD_TESTS)
  add_test(NAME package.deb COMMAND bash ${CMAKE_SOURCE_DIR}/packaging/check-package.sh ${CMAKE_BINARY_DIR} ${PROJECT_VERSION})
  # dpkg-shlibdeps alone takes most of a minute on the sanitized executable.
  set_tests_properties(package.deb PROPERTIES TIMEOUT 600)
endif()
