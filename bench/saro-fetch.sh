#!/usr/bin/env bash
# saro-fetch.sh - reading rows through the ODBC driver against python3's
# pyodbc over the same SQLite3 ODBC driver and database file, and through
# the PostgreSQL driver against psycopg2 on a server of its own.
#   bench/saro-fetch.sh [BUILD-DIR]
#
# Fills a table of 100,000 rows (an integer and a 20-character varchar)
# through the script layer, then reads every row and sums the integers:
# with the connection's foreach, with allrows, with pyodbc, and with
# python3's own sqlite3 module on the same file as a second figure.  Each
# figure is the median of five reads, in milliseconds; the ratios compare
# the two reads of ours with pyodbc's.  Then the same table and reads
# through the MySQL driver against a MariaDB server of its own, beside
# python3-mysqldb (the ratios' base) and python3-pymysql.  Run by hand,
# never as a test.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
tmp=$(mktemp -d)
pgdir=""
trap '[[ -n $pgdir ]] && "$root/tests/host/pgserver.sh" stop "$pgdir/pg"; rm -rf "$tmp" "$pgdir"' EXIT
driver=$(compgen -G '/usr/lib/*/odbc/libsqlite3odbc.so' | head -n 1 || true)
if [[ -z $driver ]]; then
  echo "no SQLite3 ODBC driver: tools/setup installs libsqliteodbc" >&2
  exit 1
fi
printf '[SQLite3]\nDriver=%s\n' "$driver" >"$tmp/odbcinst.ini"
: >"$tmp/odbc.ini"
export ODBCSYSINI=$tmp ODBCINI=$tmp/odbc.ini
db=$tmp/fetch.db
rows=100000
# Debian's python3, which python3-pyodbc installs the module for.
python=/usr/bin/python3

cat >"$tmp/fetch.rux" <<'RUX'
package require saro::odbc
lassign $argv db rows
set c [saro::odbc::connection new "DRIVER=SQLite3;Database=$db"]
$c allrows {CREATE TABLE t (a INTEGER, b VARCHAR(20))}
set s [$c prepare {INSERT INTO t (a, b) VALUES (:a, :b)}]
$c transaction {
    for {set a 1} {$a <= $rows} {incr a} {
        set b [format %020d $a]
        $s allrows
    }
}
$s close
proc median {script} {
    set times {}
    for {set i 0} {$i < 5} {incr i} {
        set t0 [clock microseconds]
        set sum [uplevel 1 $script]
        lappend times [expr {([clock microseconds] - $t0) / 1000.0}]
    }
    return [list [lindex [lsort -real $times] 2] $sum]
}
lassign [median {
    set sum 0
    $c foreach -as lists row {SELECT a, b FROM t} {
        incr sum [lindex $row 0]
    }
    set sum
}] foreachMs foreachSum
lassign [median {
    set sum 0
    foreach row [$c allrows -as lists {SELECT a, b FROM t}] {
        incr sum [lindex $row 0]
    }
    set sum
}] allrowsMs allrowsSum
puts "$foreachMs $foreachSum $allrowsMs $allrowsSum"
$c close
RUX

cat >"$tmp/fetch.py" <<'PY'
import sqlite3, statistics, sys, time
import pyodbc
db = sys.argv[1]
def median(read):
    times, total = [], 0
    for _ in range(5):
        t0 = time.perf_counter()
        total = read()
        times.append((time.perf_counter() - t0) * 1000)
    return statistics.median(times), total
def odbc_read():
    conn = pyodbc.connect("DRIVER=SQLite3;Database=" + db)
    total = 0
    for row in conn.cursor().execute("SELECT a, b FROM t"):
        total += row[0]
    conn.close()
    return total
def sqlite_read():
    conn = sqlite3.connect(db)
    total = 0
    for row in conn.execute("SELECT a, b FROM t"):
        total += row[0]
    conn.close()
    return total
odbc_ms, odbc_sum = median(odbc_read)
sqlite_ms, sqlite_sum = median(sqlite_read)
print(f"{odbc_ms:.1f} {odbc_sum} {sqlite_ms:.1f} {sqlite_sum}")
PY

read -r foreach_ms foreach_sum allrows_ms allrows_sum < <("$build/bin/ruxsh" "$tmp/fetch.rux" "$db" "$rows")
read -r odbc_ms odbc_sum sqlite_ms sqlite_sum < <("$python" "$tmp/fetch.py" "$db")
want=$((rows * (rows + 1) / 2))
for sum in "$foreach_sum" "$allrows_sum" "$odbc_sum" "$sqlite_sum"; do
  if [[ $sum != "$want" ]]; then
    echo "a read summed $sum, not $want" >&2
    exit 1
  fi
done
printf '%-28s %10s %8s\n' read "median ms" "/pyodbc"
ratio() { "$python" -c "print(f'{$1 / $2:.2f}')"; }
printf '%-28s %10s %8s\n' "saro::odbc foreach" "$foreach_ms" "$(ratio "$foreach_ms" "$odbc_ms")"
printf '%-28s %10s %8s\n' "saro::odbc allrows" "$allrows_ms" "$(ratio "$allrows_ms" "$odbc_ms")"
printf '%-28s %10s %8s\n' "pyodbc" "$odbc_ms" "1.00"
printf '%-28s %10s %8s\n' "python3 sqlite3 (no ODBC)" "$sqlite_ms" "$(ratio "$sqlite_ms" "$odbc_ms")"

# The same read through the MySQL driver against a MariaDB server of the
# benchmark's own (the test's helper), beside python3-mysqldb, a C binding
# over the same client library, and python3-pymysql as a second figure.
mysqldir=$tmp/mariadb
if ! port=$("$root/tests/host/mariadbserver.sh" start "$mysqldir"); then
  echo "the MariaDB server did not start: tools/setup installs it" >&2
  exit 1
fi
trap '"$root/tests/host/mariadbserver.sh" stop "$mysqldir"; [[ -n $pgdir ]] && "$root/tests/host/pgserver.sh" stop "$pgdir/pg"; rm -rf "$tmp" "$pgdir"' EXIT

cat >"$tmp/mysqlfetch.rux" <<'RUX'
package require saro::mysql
lassign $argv port rows
set c [saro::mysql::connection new -host 127.0.0.1 -port $port -user saro -password saro -database saro]
$c evaldirect {CREATE TABLE t (a INTEGER, b VARCHAR(20))}
set s [$c prepare {INSERT INTO t (a, b) VALUES (:a, :b)}]
$s paramtype a integer
$c transaction {
    for {set a 1} {$a <= $rows} {incr a} {
        set b [format %020d $a]
        $s allrows
    }
}
$s close
proc median {script} {
    set times {}
    for {set i 0} {$i < 5} {incr i} {
        set t0 [clock microseconds]
        set sum [uplevel 1 $script]
        lappend times [expr {([clock microseconds] - $t0) / 1000.0}]
    }
    return [list [lindex [lsort -real $times] 2] $sum]
}
lassign [median {
    set sum 0
    $c foreach -as lists row {SELECT a, b FROM t} {
        incr sum [lindex $row 0]
    }
    set sum
}] foreachMs foreachSum
lassign [median {
    set sum 0
    foreach row [$c allrows -as lists {SELECT a, b FROM t}] {
        incr sum [lindex $row 0]
    }
    set sum
}] allrowsMs allrowsSum
puts "$foreachMs $foreachSum $allrowsMs $allrowsSum"
$c close
RUX

cat >"$tmp/mysqlfetch.py" <<'PY'
import statistics, sys, time
import MySQLdb, pymysql
port = int(sys.argv[1])
def median(read):
    times, total = [], 0
    for _ in range(5):
        t0 = time.perf_counter()
        total = read()
        times.append((time.perf_counter() - t0) * 1000)
    return statistics.median(times), total
def reader(module):
    def read():
        conn = module.connect(host="127.0.0.1", port=port, user="saro", password="saro", database="saro")
        cur = conn.cursor()
        cur.execute("SELECT a, b FROM t")
        total = 0
        for row in cur:
            total += row[0]
        conn.close()
        return total
    return read
mysqldb_ms, mysqldb_sum = median(reader(MySQLdb))
pymysql_ms, pymysql_sum = median(reader(pymysql))
print(f"{mysqldb_ms:.1f} {mysqldb_sum} {pymysql_ms:.1f} {pymysql_sum}")
PY

read -r foreach_ms foreach_sum allrows_ms allrows_sum < <("$build/bin/ruxsh" "$tmp/mysqlfetch.rux" "$port" "$rows")
read -r mysqldb_ms mysqldb_sum pymysql_ms pymysql_sum < <("$python" "$tmp/mysqlfetch.py" "$port")
for sum in "$foreach_sum" "$allrows_sum" "$mysqldb_sum" "$pymysql_sum"; do
  if [[ $sum != "$want" ]]; then
    echo "a MySQL read summed $sum, not $want" >&2
    exit 1
  fi
done
echo
printf '%-28s %10s %8s\n' read "median ms" "/mysqldb"
printf '%-28s %10s %8s\n' "saro::mysql foreach" "$foreach_ms" "$(ratio "$foreach_ms" "$mysqldb_ms")"
printf '%-28s %10s %8s\n' "saro::mysql allrows" "$allrows_ms" "$(ratio "$allrows_ms" "$mysqldb_ms")"
printf '%-28s %10s %8s\n' "python3-mysqldb" "$mysqldb_ms" "1.00"
printf '%-28s %10s %8s\n' "python3-pymysql" "$pymysql_ms" "$(ratio "$pymysql_ms" "$mysqldb_ms")"

# PostgreSQL: the tests' server helper starts a server of its own (as the
# postgres user when run as root, so in a folder that user reaches); the
# table is filled by the server, the reads are those above.
pgdir=$(mktemp -d /tmp/saro-fetch-pg.XXXXXX)
chmod 755 "$pgdir"
port=$("$root/tests/host/pgserver.sh" start "$pgdir/pg")
sed -e 's/^package require saro::odbc$/package require saro::postgres/' \
  -e 's/^lassign $argv db rows$/lassign $argv port rows/' \
  -e 's/^set c \[saro::odbc::connection new .*$/set c [saro::postgres::connection new -host 127.0.0.1 -port $port -user saro -password saro -database postgres]/' \
  -e '/^\$c allrows {CREATE TABLE/,/^\$s close$/c\
$c allrows {CREATE TABLE t AS SELECT a, lpad(a::text, 20, '"'"'0'"'"')::varchar(20) AS b FROM generate_series(1, $rows) AS a}' \
  "$tmp/fetch.rux" >"$tmp/pgfetch.rux"
{
  echo 'import statistics, sys, time'
  echo 'import psycopg2'
  sed -n '/^def median/,/^    return statistics/p' "$tmp/fetch.py"
  cat <<'PY'
port = sys.argv[1]
conn = psycopg2.connect(host="127.0.0.1", port=port, user="saro", password="saro", dbname="postgres")
def pg_read():
    cur = conn.cursor()
    cur.execute("SELECT a, b FROM t")
    total = 0
    for row in cur:
        total += row[0]
    cur.close()
    return total
pg_ms, pg_sum = median(pg_read)
conn.close()
print(f"{pg_ms:.1f} {pg_sum}")
PY
} >"$tmp/pgfetch.py"
read -r foreach_ms foreach_sum allrows_ms allrows_sum < <("$build/bin/ruxsh" "$tmp/pgfetch.rux" "$port" "$rows")
read -r pg_ms pg_sum < <("$python" "$tmp/pgfetch.py" "$port")
for sum in "$foreach_sum" "$allrows_sum" "$pg_sum"; do
  if [[ $sum != "$want" ]]; then
    echo "a PostgreSQL read summed $sum, not $want" >&2
    exit 1
  fi
done
printf '\n%-28s %10s %8s\n' read "median ms" "/psycopg2"
printf '%-28s %10s %8s\n' "saro::postgres foreach" "$foreach_ms" "$(ratio "$foreach_ms" "$pg_ms")"
printf '%-28s %10s %8s\n' "saro::postgres allrows" "$allrows_ms" "$(ratio "$allrows_ms" "$pg_ms")"
printf '%-28s %10s %8s\n' "psycopg2" "$pg_ms" "1.00"
