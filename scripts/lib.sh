# Shared helpers of the project scripts (sourced).
KORVEX_NATIVE_PACKAGES=(cmake ninja-build g++ pkg-config libgtest-dev libgmock-dev googletest
                        qt6-base-dev libgl-dev libudev-dev libxcb1-dev libxcb-xtest0-dev
                        xvfb xauth openbox x11-utils dbus nlohmann-json3-dev
                        python3 # python3: scripts/check_docs.sh writes the fuzz seeds again
                        weston qt6-wayland # the window in a Wayland session (test_ui_wayland)
                        at-spi2-core python3-pyatspi # what a screen reader reads (test_ui_atspi)
                        orca xdotool) # what the screen reader Orca speaks, driven by keys (test_ui_orca)
# The Windows cross build (the -posix compilers: std::thread) and Wine to run its tests;
# the window tests run on a virtual display with a window manager.
KORVEX_MINGW_PACKAGES=(g++-mingw-w64-x86-64-posix wine wine64 xvfb xauth openbox x11-utils)

# scripts/package.sh and its check: dpkg-shlibdeps for the package's dependencies; a
# virtual display and xdotool to see the Windows window start under Wine; help2man for the
# manual pages; wixl and msitools for the MSI, osslsigncode and openssl to sign it; lintian,
# desktop-file-validate, appstreamcli, man, bash-completion and zsh to check the .deb;
# systemd for systemd-analyze (the station's unit, checked offline); debootstrap for a clean
# Debian root to install it in, systemd-container to boot that root (the station under systemd).
KORVEX_PACKAGE_PACKAGES=(dpkg-dev xvfb xauth xdotool help2man wixl msitools osslsigncode openssl
                         lintian desktop-file-utils appstream man-db groff-base bash-completion
                         zsh systemd debootstrap systemd-container binutils file)

# scripts/check_real_driver.sh: QEMU (TCG) boots the package stage's root with Debian's
# kernel; mke2fs makes its disk; python3 speaks QMP. The guest's root gets
# KORVEX_GUEST_PACKAGES (Debian's kernel and its initrd, udev for the adapters' events).
KORVEX_QEMU_PACKAGES=(qemu-system-x86 e2fsprogs python3)
KORVEX_GUEST_PACKAGES=(linux-image-amd64 udev kmod systemd systemd-sysv dbus)
# scripts/check_journal_collector.sh: systemd's own upload and collector, in a network
# namespace of the check's own (ip netns).
KORVEX_COLLECTOR_PACKAGES=(systemd-journal-remote systemd iproute2)

step() { printf '\n==== %s ====\n' "$*"; }

# The names of the test-only variables: a program that contains one honours it (a build
# with KORVEX_TEST_HOOKS). Neither the release preset's programs nor anything installed
# may. Fails naming the first program file that contains one.
KORVEX_TEST_HOOK_NAMES=(KORVEX_TEST_WORKER KORVEX_SYSFS_ROOT KORVEX_DEV_DIR KORVEX_JOURNAL_SOCKET KORVEX_PROC_ROOT)
check_no_test_hooks() {
    local f name
    for f in "$@"; do
        [ -f "$f" ] || { echo "no program file $f to check for test hooks" >&2; return 1; }
        for name in "${KORVEX_TEST_HOOK_NAMES[@]}"; do
            # UTF-16 too: a Windows program may hold the name as a wide string.
            if grep -qaF "$name" "$f" || LC_ALL=C grep -qaP "$(sed 's/./&\\x00/g' <<<"$name")" "$f"; then
                echo "$f contains the test hook $name: a build with KORVEX_TEST_HOOKS" >&2
                return 1
            fi
        done
    done
    echo "no test hooks in: $*"
}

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

# Makes a fresh Wine prefix at $1 for the Windows tests and exports WINEPREFIX and
# WINEDEBUG=-all. Console programs need no display. wineserver stays up for the prefix
# (stop_wine ends it) and writes to wineserver.log next to the prefix.
fresh_wine_prefix() {
    stop_wine
    export WINEPREFIX=$1
    export WINEDEBUG=-all
    local log
    log=$(dirname "$WINEPREFIX")/wineserver.log
    rm -rf "$WINEPREFIX"
    mkdir -p "$WINEPREFIX"
    : >"$log"
    wineserver -p >>"$log" 2>&1
    wineboot -i >>"$log" 2>&1
}

# Ends the wineserver of the current prefix and with it every Wine program in it.
stop_wine() {
    if [ -n "${WINEPREFIX:-}" ] && [ -d "$WINEPREFIX" ]; then
        wineserver -k >/dev/null 2>&1 || true
    fi
}

# clang with its libFuzzer and sanitizer runtimes, for the fuzz targets.
KORVEX_FUZZ_PACKAGES=(clang libclang-rt-14-dev)
