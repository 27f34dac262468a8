#!/usr/bin/env bash
# Offers Debian's header-only nlohmann-json and CLI11 to a cross-build: their own CMake packages
# name /usr/include, which must not reach the cross-compiler (it would take glibc's headers), so
# DIR/include holds only their headers and DIR/cmake/<package> a package file naming it. Give the
# build -Dnlohmann_json_DIR=DIR/cmake/nlohmann_json -DCLI11_DIR=DIR/cmake/CLI11.
#
#   packaging/windows/header-packages.sh DIR
set -euo pipefail
dir=$1
mkdir -p "$dir/include" "$dir/cmake/nlohmann_json" "$dir/cmake/CLI11"
dir=$(cd "$dir" && pwd)
ln -sfn /usr/include/nlohmann "$dir/include/nlohmann"
ln -sfn /usr/include/CLI "$dir/include/CLI"
for package in nlohmann_json CLI11; do
    case $package in
    nlohmann_json) target=nlohmann_json::nlohmann_json debian=nlohmann-json3-dev ;;
    CLI11) target=CLI11::CLI11 debian=libcli11-dev ;;
    esac
    cat >"$dir/cmake/$package/${package}Config.cmake" <<END
if(NOT TARGET $target)
  add_library($target INTERFACE IMPORTED)
  set_target_properties($target PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "$dir/include")
endif()
END
    version=$(dpkg-query -W -f='${Version}' "$debian" | sed 's/[-+~].*//')
    cat >"$dir/cmake/$package/${package}ConfigVersion.cmake" <<END
set(PACKAGE_VERSION "$version")
if(PACKAGE_FIND_VERSION VERSION_GREATER PACKAGE_VERSION)
  set(PACKAGE_VERSION_COMPATIBLE FALSE)
else()
  set(PACKAGE_VERSION_COMPATIBLE TRUE)
endif()
END
done
