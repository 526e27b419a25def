# shellcheck shell=sh disable=SC2154 # $tmp is the caller's
# Test hosts for the fleet check and the fleet bench, sourced by both (POSIX sh). Each host
# is an sshd in mount, UTS and PID namespaces of its own, with its own host name, its own
# /etc, /usr and /var (overlays over this machine's, whose upper layers are in $tmp), its own
# /root and /run, and its own loopback address. The caller runs in a network namespace of
# its own whose only interface is loopback (hosts_isolate), so nothing leaves the machine.
#
#   tmp=DIR; hosts_isolate "$0" "$@"; hosts_keys; hosts_prepare NAME...; (extra files in
#   $tmp/hosts/NAME/upper); hosts_start NAME...; ...; hosts_stop
# A host named core* has no python and the playbooks log in to it as core, who becomes root
# with sudo, as on Fedora CoreOS.

# Runs the calling script again in a network namespace of its own, with loopback up.
hosts_isolate() {
    if [ -z "${TARNWICK_FLEET_NETNS:-}" ]; then
        export TARNWICK_FLEET_NETNS=1
        script=$1
        shift
        exec unshare --net -- sh "$script" "$@"
    fi
    ip link set lo up
}

# The loopback address of a host: the Nth host prepared gets 127.0.0.(N+1).
address() {
    sed -n "s/^$1 //p" "$tmp/addresses"
}

# Runs a command on a test host, as root, over SSH.
on() {
    to=$(address "$1")
    shift
    ssh -q -i "$tmp/id" -o UserKnownHostsFile="$tmp/known_hosts" -o GlobalKnownHostsFile=/dev/null \
        -o StrictHostKeyChecking=yes -o BatchMode=yes "root@$to" "$@"
}

# The client key, and the control node's Ansible kept inside $tmp: no ansible.cfg of this
# machine or of the working directory applies, and the playbooks' temporary files on the
# control node go to $TMPDIR.
hosts_keys() {
    export HOME="$tmp/home" LC_ALL=C.UTF-8 ANSIBLE_NOCOLOR=1 ANSIBLE_RETRY_FILES_ENABLED=0
    export ANSIBLE_CONFIG="$tmp/ansible.cfg" TMPDIR="$tmp/control-tmp"
    mkdir -p "$HOME" "$TMPDIR"
    printf '[defaults]\n' >"$ANSIBLE_CONFIG"
    ssh-keygen -q -t ed25519 -N '' -C check -f "$tmp/id"
    : >"$tmp/addresses"
    : >"$tmp/known_hosts"
}

# The layers, keys and sshd configuration of each host, each with /etc/app holding app.conf
# and keep.conf.
hosts_prepare() {
    for host in "$@"; do
        n=$(($(wc -l <"$tmp/addresses") + 2))
        echo "$host 127.0.0.$n" >>"$tmp/addresses"
        h=$tmp/hosts/$host
        for dir in etc usr var; do mkdir -p "$h/upper/$dir" "$h/work/$dir"; done
        mkdir -p "$h/upper/etc/app" "$h/root/.ssh"
        printf 'host = %s\nworkers = 2\n' "$host" >"$h/upper/etc/app/app.conf"
        printf 'keep\n' >"$h/upper/etc/app/keep.conf"
        chmod 700 "$h/root" "$h/root/.ssh"
        cp "$tmp/id.pub" "$h/root/.ssh/authorized_keys"
        ssh-keygen -q -t ed25519 -N '' -C "$host" -f "$h/host_key"
        printf '127.0.0.%s %s\n' "$n" "$(cut -d' ' -f1,2 "$h/host_key.pub")" >>"$tmp/known_hosts"
        cat >"$h/sshd_config" <<END
ListenAddress 127.0.0.$n:22
HostKey $h/host_key
PidFile none
PermitRootLogin prohibit-password
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
PrintMotd no
Subsystem sftp internal-sftp
END
        case $host in core*) hosts_coreos "$host" ;; esac
    done
}

# A host like Fedora CoreOS: no python (an overlay whiteout hides each), and a user core who
# logs in and becomes root with sudo.
hosts_coreos() {
    c=$tmp/hosts/$1/upper
    for python in /usr/bin/python* /usr/local/bin/python*; do
        if [ -e "$python" ]; then
            mkdir -p "$c$(dirname "$python")"
            mknod "$c$python" c 0 0
        fi
    done
    mkdir -p "$c/etc/sudoers.d" "$c/var/home/core/.ssh"
    for file in passwd group shadow hosts; do cp -p "/etc/$file" "$c/etc/$file"; done
    echo 'core:x:2701:2701::/var/home/core:/bin/sh' >>"$c/etc/passwd"
    echo 'core:x:2701:' >>"$c/etc/group"
    echo 'core:*:20000::::::' >>"$c/etc/shadow"
    echo "127.0.1.1 $1" >>"$c/etc/hosts"
    echo 'core ALL=(ALL) NOPASSWD: ALL' >"$c/etc/sudoers.d/core"
    chmod 0440 "$c/etc/sudoers.d/core"
    cp "$tmp/id.pub" "$c/var/home/core/.ssh/authorized_keys"
    chown -R 2701:2701 "$c/var/home/core"
    chmod 700 "$c/var/home/core" "$c/var/home/core/.ssh"
}

# Starts the hosts and waits until each answers over SSH with its own name. Each host's sshd
# is the first process of its PID namespace: killing it ends every process there.
hosts_start() {
    for host in "$@"; do
        unshare --mount --uts --pid --fork --kill-child --mount-proc --propagation private sh -c '
            host=$1 h=$2
            hostname "$host"
            for dir in etc usr var; do
                mount -t overlay overlay -o "lowerdir=/$dir,upperdir=$h/upper/$dir,workdir=$h/work/$dir" "/$dir"
            done
            mount --bind "$h/root" /root
            mount -t tmpfs -o mode=0755 tmpfs /run
            mkdir /run/sshd
            exec /usr/sbin/sshd -D -e -f "$h/sshd_config"' sh "$host" "$tmp/hosts/$host" \
            >"$tmp/hosts/$host/sshd.log" 2>&1 &
        echo "$host $!" >>"$tmp/pids"
    done
    for host in "$@"; do
        tries=0
        until [ "$(on "$host" uname -n 2>/dev/null)" = "$host" ]; do
            tries=$((tries + 1))
            if [ $tries -ge 100 ]; then
                echo "test host $host did not come up: $(cat "$tmp/hosts/$host/sshd.log")" >&2
                return 1
            fi
            sleep 0.1
        done
    done
}

# Stops one host (its unshare, which holds back SIGTERM, reaps the sshd and ends), or all.
hosts_stop() {
    [ -e "$tmp/pids" ] || return 0
    while read -r host pid; do
        [ $# -eq 0 ] || [ "$host" = "$1" ] || continue
        for child in $(cat "/proc/$pid/task/$pid/children" 2>/dev/null); do
            kill -KILL "$child" 2>/dev/null || true
        done
        wait "$pid" 2>/dev/null || true
    done <"$tmp/pids"
}

# An inventory of the hosts: root logs in, except on core* hosts, where core does and
# becomes root with sudo. Further variables for all hosts follow as KEY: VALUE lines on
# standard input.
hosts_inventory() {
    printf 'all:\n  hosts:\n'
    for host in "$@"; do
        case $host in
            core*) printf '    %s: {ansible_host: %s, ansible_user: core, tarnwick_become: true, tarnwick_raw: true}\n' \
                "$host" "$(address "$host")" ;;
            *) printf '    %s: {ansible_host: %s}\n' "$host" "$(address "$host")" ;;
        esac
    done
    cat <<END
  vars:
    ansible_user: root
    ansible_ssh_private_key_file: $tmp/id
    ansible_ssh_common_args: >-
      -o UserKnownHostsFile=$tmp/known_hosts -o GlobalKnownHostsFile=/dev/null
      -o StrictHostKeyChecking=yes
    ansible_python_interpreter: /usr/bin/python3
    tarnwick_become: false
END
    sed 's/^/    /'
}
