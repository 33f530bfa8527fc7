#!/usr/bin/env bash
# Starts and stops the database servers that tests run against: one PostgreSQL and
# one MariaDB server, each in a fresh temporary data folder, listening on 127.0.0.1
# only, on free ports.
#
#   test-servers.sh start      starts both; prints shell "export" lines to eval
#   test-servers.sh stop DIR   stops the servers started with state folder DIR and
#                              removes it (safe to call twice, or on a half start)
#
# Variables printed by "start" (tests skip when they are absent):
#   CALVENDRIX_TEST_SERVERS_DIR      the state folder, for "stop"
#   CALVENDRIX_TEST_PG_HOST          127.0.0.1
#   CALVENDRIX_TEST_PG_PORT          the server's port
#   CALVENDRIX_TEST_PG_USER          a login role that owns the test database
#   CALVENDRIX_TEST_PG_PASSWORD      its password (holds a blank, a quote and a backslash)
#   CALVENDRIX_TEST_PG_DB            the test database
#   CALVENDRIX_TEST_MYSQL_HOST, _PORT, _USER, _PASSWORD, _DB   the same for MariaDB
#     (the user has every right on the test database, none elsewhere)
#
# The servers need a non-root account: run as root, they run as "postgres" and
# "mysql" (the accounts Debian's packages create); otherwise as the calling user.
# The packages come from scripts/packages-test.txt.
set -euo pipefail

TEST_USER="calv_test"
TEST_DB="calv_test"
TEST_PASSWORD="Calv pw'1\\x"

pg_bin() {
  local d
  d="$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)"
  [[ -n "$d" ]] || { echo "test-servers: PostgreSQL server not installed" >&2; return 1; }
  echo "$d"
}

free_port() {
  python3 -c 'import socket
s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1]); s.close()'
}

# Runs a command as the account that owns a server's files.
as_owner() {
  local owner="$1"; shift
  if [[ $(id -u) -eq 0 ]]; then
    runuser -u "$owner" -- "$@"
  else
    "$@"
  fi
}

owner_of() {  # postgres|mysql -> the account to run as
  if [[ $(id -u) -eq 0 ]]; then echo "$1"; else id -un; fi
}

start_pg() {
  local dir="$1" bin owner port
  bin="$(pg_bin)"
  owner="$(owner_of postgres)"
  mkdir -p "$dir/pg" "$dir/pgrun"
  chown "$owner" "$dir/pg" "$dir/pgrun"
  chmod 0700 "$dir/pg"
  as_owner "$owner" "$bin/initdb" -D "$dir/pg" -U postgres -E UTF8 --locale=C \
    --auth-local=trust --auth-host=scram-sha-256 > "$dir/pg-initdb.log" 2>&1
  for attempt in 1 2 3; do
    port="$(free_port)"
    if as_owner "$owner" "$bin/pg_ctl" -D "$dir/pg" -l "$dir/pgrun/pg.log" -w -t 60 \
         -o "-c listen_addresses=127.0.0.1 -p $port -k $dir/pgrun -c fsync=off" start > /dev/null; then
      echo "$port" > "$dir/pg.port"
      break
    fi
    [[ $attempt -eq 3 ]] && { cat "$dir/pgrun/pg.log" >&2; return 1; }
  done
  local sqlpw="${TEST_PASSWORD//\'/\'\'}"
  "$bin/psql" -q -X -v ON_ERROR_STOP=1 -h "$dir/pgrun" -p "$port" -U postgres -d postgres > /dev/null <<SQL
CREATE ROLE $TEST_USER LOGIN PASSWORD '$sqlpw';
CREATE DATABASE $TEST_DB OWNER $TEST_USER ENCODING 'UTF8';
SQL
  "$bin/psql" -q -X -v ON_ERROR_STOP=1 -h "$dir/pgrun" -p "$port" -U postgres -d "$TEST_DB" \
    -c "ALTER SCHEMA public OWNER TO $TEST_USER" > /dev/null
}

start_mysql() {
  local dir="$1" owner port
  owner="$(owner_of mysql)"
  mkdir -p "$dir/my" "$dir/myrun"
  chown "$owner" "$dir/my" "$dir/myrun"
  as_owner "$owner" mariadb-install-db --no-defaults --datadir="$dir/my" --skip-test-db \
    --auth-root-authentication-method=socket > "$dir/my-install.log" 2>&1
  for attempt in 1 2 3; do
    port="$(free_port)"
    rm -f "$dir/myrun/my.pid"
    as_owner "$owner" mariadbd --no-defaults --datadir="$dir/my" --bind-address=127.0.0.1 \
      --port="$port" --socket="$dir/myrun/my.sock" --pid-file="$dir/myrun/my.pid" --log-error="$dir/myrun/my.err" \
      --skip-name-resolve --skip-log-bin --innodb-buffer-pool-size=32M \
      --innodb-flush-log-at-trx-commit=0 --character-set-server=utf8mb4 < /dev/null > /dev/null 2>&1 &
    local i
    for i in $(seq 1 120); do
      mariadb-admin --no-defaults --socket="$dir/myrun/my.sock" -u root ping > /dev/null 2>&1 && break
      sleep 0.5
    done
    if mariadb-admin --no-defaults --socket="$dir/myrun/my.sock" -u root ping > /dev/null 2>&1; then
      echo "$port" > "$dir/my.port"
      break
    fi
    stop_mysql "$dir"
    [[ $attempt -eq 3 ]] && { cat "$dir/myrun/my.err" >&2; return 1; }
  done
  local sqlpw="${TEST_PASSWORD//\\/\\\\}"
  sqlpw="${sqlpw//\'/\\\'}"
  mariadb --no-defaults --socket="$dir/myrun/my.sock" -u root <<SQL
CREATE DATABASE $TEST_DB CHARACTER SET utf8mb4;
CREATE USER '$TEST_USER'@'127.0.0.1' IDENTIFIED BY '$sqlpw';
GRANT ALL ON $TEST_DB.* TO '$TEST_USER'@'127.0.0.1';
SQL
}

stop_pg() {
  local dir="$1" bin
  [[ -f "$dir/pg/postmaster.pid" ]] || return 0
  bin="$(pg_bin)" || return 0
  as_owner "$(owner_of postgres)" "$bin/pg_ctl" -D "$dir/pg" -m fast -w -t 30 stop > /dev/null 2>&1 || {
    local pid; pid="$(head -n 1 "$dir/pg/postmaster.pid" 2>/dev/null || true)"
    [[ -n "$pid" ]] && kill -KILL "$pid" 2>/dev/null || true
  }
}

stop_mysql() {
  local dir="$1" pid i
  [[ -f "$dir/myrun/my.pid" ]] || return 0
  pid="$(cat "$dir/myrun/my.pid" 2>/dev/null || true)"
  [[ -n "$pid" ]] || return 0
  kill -TERM "$pid" 2>/dev/null || return 0
  for i in $(seq 1 60); do
    kill -0 "$pid" 2>/dev/null || return 0
    sleep 0.5
  done
  kill -KILL "$pid" 2>/dev/null || true
}

stop_all() {
  local dir="$1"
  [[ -n "$dir" && -d "$dir" && -f "$dir/.calvendrix-test-servers" ]] || return 0
  stop_pg "$dir"
  stop_mysql "$dir"
  rm -rf "$dir"
}

case "${1:-}" in
  start)
    dir="$(mktemp -d "${TMPDIR:-/tmp}/calvendrix-servers.XXXXXX")"
    chmod 0755 "$dir"
    touch "$dir/.calvendrix-test-servers"
    # A half start stops what it started.
    trap 'stop_all "$dir"' EXIT
    start_pg "$dir"
    start_mysql "$dir"
    trap - EXIT
    q() { printf '%q' "$1"; }
    cat <<ENV
export CALVENDRIX_TEST_SERVERS_DIR=$(q "$dir")
export CALVENDRIX_TEST_PG_HOST=127.0.0.1
export CALVENDRIX_TEST_PG_PORT=$(cat "$dir/pg.port")
export CALVENDRIX_TEST_PG_USER=$TEST_USER
export CALVENDRIX_TEST_PG_PASSWORD=$(q "$TEST_PASSWORD")
export CALVENDRIX_TEST_PG_DB=$TEST_DB
export CALVENDRIX_TEST_MYSQL_HOST=127.0.0.1
export CALVENDRIX_TEST_MYSQL_PORT=$(cat "$dir/my.port")
export CALVENDRIX_TEST_MYSQL_USER=$TEST_USER
export CALVENDRIX_TEST_MYSQL_PASSWORD=$(q "$TEST_PASSWORD")
export CALVENDRIX_TEST_MYSQL_DB=$TEST_DB
ENV
    ;;
  stop)
    stop_all "${2:-}"
    ;;
  *)
    echo "usage: $0 start | stop DIR" >&2
    exit 2
    ;;
esac
