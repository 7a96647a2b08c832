# Shared helpers of the project scripts (sourced).
KORVEX_NATIVE_PACKAGES=(cmake ninja-build g++ pkg-config libgtest-dev libgmock-dev googletest
                        qt6-base-dev libgl-dev libudev-dev)

step() { printf '\n==== %s ====\n' "$*"; }

# Installs the Debian packages that are missing (as root, or through sudo).
ensure_packages() {
    local missing=()
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    step "installing ${missing[*]}"
    local SUDO=""
    [ "$(id -u)" -ne 0 ] && SUDO=sudo
    $SUDO apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}
