# shellcheck shell=sh disable=SC2154,SC2034 # sourced by check.sh, which sets the variables and uses those set here
# The backup scenarios of check.sh, sourced by it.

# -- First run: installs the stripped binary on the hosts with Python, writes each host's
# first source document and fetches the dated one, private on the control node.
if play backup-first "$playbooks/backup.yml"; then
    [ "$(mode "$tmp/backups")" = 700 ] || fail "backups folder mode $(mode "$tmp/backups")"
    for host in $hosts; do
        fetched=$tmp/backups/$host/$today-$host.yaml
        [ "$(mode "$tmp/backups/$host")" = 700 ] && [ "$(mode "$fetched")" = 600 ] ||
            fail "$host's backup: folder $(mode "$tmp/backups/$host"), file $(mode "$fetched"), 700 and 600 wanted"
        grep -q "host = $host" "$fetched" 2>/dev/null || fail "$host's fetched document does not hold its files"
        on "$host" cat "/var/lib/tarnwick/$today-$host.yaml" | cmp -s - "$fetched" ||
            fail "$host's fetched document differs from the one on the host"
        [ "$(on "$host" stat -c %a "/var/lib/tarnwick" "/var/lib/tarnwick/$today-$host.yaml" | tr '\n' ' ')" = '700 600 ' ] ||
            fail "$host's state directory or dated document is not private"
        listing=$(on "$host" ls -A /var/lib/tarnwick | tr '\n' ' ')
        [ "$listing" = "$today-$host.yaml $host.yaml " ] ||
            fail "$host's state directory holds more than its documents: $listing"
        [ "$(on "$host" stat -c %U /var/lib/tarnwick "/var/lib/tarnwick/$host.yaml" | tr '\n' ' ')" = 'root root ' ] ||
            fail "$host's state directory or source document is not root's"
        on "$host" cat /usr/bin/tarnwick | cmp -s - "$tmp/tarnwick.stripped" ||
            fail "$host's /usr/bin/tarnwick is not the stripped binary"
    done
else
    fail "backup.yml failed: $(cat "$tmp/backup-first.log")"
fi
on core1 test -d /var/home/core/.ansible || fail "the playbooks did not log in to core1 as core"

# -- Run again the same day over the hosts with Python: the binary is not copied again. The
# raw-only backup over the same hosts fetches the same documents, whole and private.
installed() { for host in web1 web2 web3; do on "$host" stat -c %i.%Y /usr/bin/tarnwick; done; }
before=$(installed)
play backup-again "$playbooks/backup.yml" --limit web1,web2,web3 ||
    fail "backup.yml, run again, failed: $(cat "$tmp/backup-again.log")"
[ "$(installed)" = "$before" ] || fail "backup.yml, run again, installed the binary again"
if play backup-raw "$playbooks/backup-raw.yml" --limit web1,web2,web3 -e "tarnwick_backups_dir=$tmp/backups-raw"; then
    for host in web1 web2 web3; do
        cmp -s "$tmp/backups-raw/$host/$today-$host.yaml" "$tmp/backups/$host/$today-$host.yaml" &&
            [ "$(mode "$tmp/backups-raw/$host/$today-$host.yaml")" = 600 ] ||
            fail "backup-raw.yml did not fetch $host's document whole and private"
    done
else
    fail "backup-raw.yml failed: $(cat "$tmp/backup-raw.log")"
fi

# -- A broken source document whose load error spans two lines: the host fails with the
# tool's whole last log entry, and the day's document stays as it was, on the host and on
# the control node.
on core1 'cd /var/lib/tarnwick && cp core1.yaml good.yaml && printf "storage: 5\n" >core1.yaml'
play backup-broken "$playbooks/backup.yml" --limit core1 && fail "backup.yml succeeded although core1's source document does not load"
message=$(sed -n 's/^fatal: \[core1\]: FAILED! => {"changed": false, "msg": "\(.*\)"}$/\1/p' "$tmp/backup-broken.log")
case $message in
    *'Error loading YAML file: '*'\n'?*) ;;
    *) fail "core1's backup did not fail with the tool's whole load error: $(grep -A2 'fatal:' "$tmp/backup-broken.log")" ;;
esac
on core1 cat "/var/lib/tarnwick/$today-core1.yaml" | cmp -s - "$tmp/backups/core1/$today-core1.yaml" ||
    fail "the failed backup changed core1's document of the day"
on core1 'cd /var/lib/tarnwick && mv good.yaml core1.yaml'
left=$(on core1 'ls -A /var/home/core/.ansible/tmp')
[ -z "$left" ] || fail "the failed backup left its private folder on core1: $left"

# -- The binary in /usr/local/bin alone, as on CoreOS without the RPM: core1, without a
# source document, gets its first one from new-document, which is given that binary.
on core1 'mv /usr/bin/tarnwick /usr/local/bin/tarnwick && cd /var/lib/tarnwick && mv core1.yaml source.keep'
if play backup-local "$playbooks/backup.yml" --limit core1 -e tarnwick_path=/usr/local/bin/tarnwick \
    -e "tarnwick_backups_dir=$tmp/backups-local"; then
    grep -q 'host = core1' "$tmp/backups-local/core1/$today-core1.yaml" ||
        fail "backup.yml with the binary in /usr/local/bin fetched no document of core1's files"
else
    fail "backup.yml with the binary in /usr/local/bin failed: $(grep -A3 'fatal:' "$tmp/backup-local.log")"
fi
on core1 'mv /usr/local/bin/tarnwick /usr/bin/tarnwick && cd /var/lib/tarnwick && mv source.keep core1.yaml'

# -- The dated document comes back byte for byte, through the connection's file transfer: a
# tool that appends bytes that are not UTF-8 (and a carriage return and a NUL, which a
# terminal or a text decoding would change) to what it writes, on web1 (root logs in) and
# core1 (core logs in and becomes root; no Python). The run at -vvv shows no byte of either
# document, plain or in base64, and leaves nothing in the private folders on the hosts.
odd='odd-bytes-3b9e'
for host in web1 core1; do
    on "$host" "cat >/usr/local/bin/tarnwick-odd && chmod 0755 /usr/local/bin/tarnwick-odd" <<END
#!/bin/sh
log=\$(/usr/bin/tarnwick "\$@" 2>&1)
status=\$?
printf '%s\n' "\$log" >&2
[ \$status -ne 0 ] || printf '# $odd \r\000\377\376\n' >>"\${log##* Resulting YAML file: }"
exit \$status
END
done
if play backup-bytes "$playbooks/backup.yml" -vvv --limit web1,core1 -e tarnwick_path=/usr/local/bin/tarnwick-odd \
    -e tarnwick_binary= -e "tarnwick_backups_dir=$tmp/backups-bytes"; then
    for host in web1 core1; do
        fetched=$tmp/backups-bytes/$host/$today-$host.yaml
        on "$host" cat "/var/lib/tarnwick/$today-$host.yaml" | cmp -s - "$fetched" &&
            [ "$(tail -c 5 "$fetched" | od -An -tx1 | tr -d ' \n')" = 0d00fffe0a ] &&
            [ "$(mode "$tmp/backups-bytes/$host")" = 700 ] && [ "$(mode "$fetched")" = 600 ] ||
            fail "backup.yml did not fetch $host's document with bytes that are not UTF-8 identical and private"
        [ "$(ls -A "$tmp/backups-bytes/$host")" = "$today-$host.yaml" ] ||
            fail "backup.yml left more than the dated document in $host's folder: $(ls -A "$tmp/backups-bytes/$host")"
    done
    grep -q 'old-secret-7f3a' "$tmp/backups-bytes/web1/$today-web1.yaml" ||
        fail "web1's document does not hold the secrets that the log is searched for"
    # shellcheck disable=SC2086 # the secrets split into arguments
    python3 "$here/tests/find_secrets.py" "$tmp/backup-bytes.log" -- $secrets "$odd" >"$tmp/backup-found" ||
        fail "backup.yml -vvv showed a byte of a document: $(cat "$tmp/backup-found")"
    grep -q 'FETCH .*/document.yaml TO ' "$tmp/backup-bytes.log" ||
        fail "backup.yml -vvv shows no fetch through the connection: $(grep -c '' "$tmp/backup-bytes.log") lines"
else
    fail "backup.yml with a document that is not UTF-8 failed: $(grep -A3 'fatal:' "$tmp/backup-bytes.log")"
fi
left=$(on web1 'ls -A /root/.ansible/tmp'; on core1 'ls -A /var/home/core/.ansible/tmp')
[ -z "$left" ] || fail "backup.yml left its private folder on the hosts: $left"
for host in web1 core1; do on "$host" rm /usr/local/bin/tarnwick-odd; done

# The documents of compare and apply: each host's fresh backup, in a folder of their own,
# by its dated name, from which the pages tell when it was taken.
docs=$tmp/documents
mkdir -p "$docs"
restore_documents() {
    for host in $hosts; do cp "$tmp/backups/$host/$today-$host.yaml" "$docs/$today-$host.yaml"; done
}
restore_documents
with_documents="tarnwick_document=$docs/$today-{{ inventory_hostname }}.yaml"
