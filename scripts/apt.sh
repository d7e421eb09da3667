# Sourced by the scripts that install packages. Another package manager (a
# desktop's automatic updates, a second apt-get) may hold the package locks
# for a while: these wait for them, up to $apt_lock_wait seconds, saying so,
# before they give up.
apt_lock_wait=600

# apt_get ARGS...: apt-get, waiting for dpkg's lock (apt prints "Waiting for
# cache lock" while it does).
apt_get() {
    DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout="$apt_lock_wait" "$@"
}

# apt_update: apt-get update, which takes the lock of the package lists and
# does not wait for it by itself.
apt_update() {
    waited=0
    while :; do
        if out="$(apt_get update -q 2>&1)"; then
            printf '%s\n' "$out"
            return 0
        fi
        case "$out" in
            *"Could not get lock"*) ;;
            *) printf '%s\n' "$out" >&2; return 1 ;;
        esac
        if [ "$waited" -ge "$apt_lock_wait" ]; then
            printf '%s\n' "$out" >&2
            echo "apt-get update: the package lists stayed locked for $apt_lock_wait s; giving up" >&2
            return 1
        fi
        [ "$waited" -gt 0 ] || echo "Waiting (up to $apt_lock_wait s) for another package manager to release /var/lib/apt/lists/lock" >&2
        sleep 5
        waited=$((waited + 5))
    done
}
