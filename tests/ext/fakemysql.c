/*
 * fakemysql.c - a stand-in MySQL client library for the layout tests of
 * the MySQL driver, found by the loader's search as libmysqlclient_r.so.
 * It connects to nothing.  It reports the client version FAKEMYSQL_VERSION
 * holds (50100 without it) and reads and writes the binding and field
 * records in the layout of a MySQL client of that version: below 50100
 * that of the 5.0 client.  A statement has one result column "n", an
 * integer, and one row; the row's value is 1000 plus the buffer type its
 * first parameter was bound with, so a record read in the wrong layout
 * shows.
 */
#include "mysqlLayouts.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#define EXPORT __attribute__((visibility("default")))

struct Stmt {
    int paramType;
    int fetched;
    void *results;
};

static unsigned long Version(void) {
    const char *text = getenv("FAKEMYSQL_VERSION");
    return text != NULL ? strtoul(text, NULL, 10) : 50100;
}
static int Layout51(void) {
    return Version() >= 50100;
}

/* The first element's buffer type, buffer and length pointer. */
static int BufferType(void *bind) {
    return Layout51() ? ((struct MysqlBind51 *)bind)->buffer_type : ((struct MysqlBind50 *)bind)->buffer_type;
}
static void *Buffer(void *bind) {
    return Layout51() ? ((struct MysqlBind51 *)bind)->buffer : ((struct MysqlBind50 *)bind)->buffer;
}
static unsigned long *Length(void *bind) {
    return Layout51() ? ((struct MysqlBind51 *)bind)->length : ((struct MysqlBind50 *)bind)->length;
}

static char connection[64];
static char result[64];
static struct MysqlField51 field;

EXPORT int mysql_server_init(int argc, char **argv, char **groups) {
    (void)argc, (void)argv, (void)groups;
    return 0;
}
EXPORT void mysql_server_end(void) {}
EXPORT uint64_t mysql_affected_rows(void *m) {
    (void)m;
    return 0;
}
EXPORT my_bool mysql_autocommit(void *m, my_bool on) {
    (void)m, (void)on;
    return 0;
}
EXPORT my_bool mysql_change_user(void *m, const char *u, const char *p, const char *d) {
    (void)m, (void)u, (void)p, (void)d;
    return 0;
}
EXPORT void mysql_close(void *m) {
    (void)m;
}
EXPORT my_bool mysql_commit(void *m) {
    (void)m;
    return 0;
}
EXPORT unsigned int mysql_errno(void *m) {
    (void)m;
    return 0;
}
EXPORT const char *mysql_error(void *m) {
    (void)m;
    return "";
}
EXPORT void *mysql_fetch_fields(void *r) {
    (void)r;
    memset(&field, 0, sizeof(field));
    field.common.name = "n";
    field.common.name_length = 1;
    field.common.type = 3;
    field.common.length = 11;
    return &field;
}
EXPORT unsigned long *mysql_fetch_lengths(void *r) {
    (void)r;
    return NULL;
}
EXPORT char **mysql_fetch_row(void *r) {
    (void)r;
    return NULL;
}
EXPORT unsigned int mysql_field_count(void *m) {
    (void)m;
    return 0;
}
EXPORT void mysql_free_result(void *r) {
    (void)r;
}
EXPORT unsigned long mysql_get_client_version(void) {
    return Version();
}
EXPORT void *mysql_init(void *m) {
    (void)m;
    return connection;
}
EXPORT void *mysql_list_fields(void *m, const char *t, const char *w) {
    (void)m, (void)t, (void)w;
    return NULL;
}
EXPORT void *mysql_list_tables(void *m, const char *w) {
    (void)m, (void)w;
    return NULL;
}
EXPORT unsigned int mysql_num_fields(void *r) {
    (void)r;
    return 1;
}
EXPORT int mysql_options(void *m, int option, const void *value) {
    (void)m, (void)option, (void)value;
    return 0;
}
EXPORT int mysql_query(void *m, const char *q) {
    (void)m, (void)q;
    return 0;
}
EXPORT void *mysql_real_connect(void *m, const char *h, const char *u, const char *p, const char *d,
                                unsigned int port, const char *s, unsigned long flags) {
    (void)h, (void)u, (void)p, (void)d, (void)port, (void)s, (void)flags;
    return m;
}
EXPORT my_bool mysql_rollback(void *m) {
    (void)m;
    return 0;
}
EXPORT int mysql_select_db(void *m, const char *d) {
    (void)m, (void)d;
    return 0;
}
EXPORT const char *mysql_sqlstate(void *m) {
    (void)m;
    return "00000";
}
EXPORT my_bool mysql_ssl_set(void *m, const char *k, const char *c, const char *a, const char *p,
                             const char *ci) {
    (void)m, (void)k, (void)c, (void)a, (void)p, (void)ci;
    return 0;
}
EXPORT uint64_t mysql_stmt_affected_rows(struct Stmt *s) {
    (void)s;
    return 1;
}
EXPORT my_bool mysql_stmt_bind_param(struct Stmt *s, void *binds) {
    s->paramType = BufferType(binds);
    return 0;
}
EXPORT my_bool mysql_stmt_bind_result(struct Stmt *s, void *binds) {
    s->results = binds;
    return 0;
}
EXPORT my_bool mysql_stmt_close(struct Stmt *s) {
    free(s);
    return 0;
}
EXPORT unsigned int mysql_stmt_errno(struct Stmt *s) {
    return s->results == NULL && s->fetched < 0 ? 1 : 0;
}
EXPORT const char *mysql_stmt_error(struct Stmt *s) {
    (void)s;
    return "the result column is bound with another type than an integer";
}
EXPORT int mysql_stmt_execute(struct Stmt *s) {
    s->fetched = 0;
    return 0;
}
/* The one row; an integer column bound with any other type fails. */
EXPORT int mysql_stmt_fetch(struct Stmt *s) {
    if (s->fetched++ > 0) {
        return 100;
    }
    if (BufferType(s->results) != 3) {
        s->results = NULL;
        s->fetched = -1;
        return 1;
    }
    int32_t value = 1000 + s->paramType;
    memcpy(Buffer(s->results), &value, sizeof(value));
    *Length(s->results) = sizeof(value);
    return 0;
}
EXPORT int mysql_stmt_fetch_column(struct Stmt *s, void *bind, unsigned int column, unsigned long offset) {
    (void)s, (void)bind, (void)column, (void)offset;
    return 1;
}
EXPORT struct Stmt *mysql_stmt_init(void *m) {
    (void)m;
    return calloc(1, sizeof(struct Stmt));
}
EXPORT int mysql_stmt_prepare(struct Stmt *s, const char *q, unsigned long length) {
    (void)s, (void)q, (void)length;
    return 0;
}
EXPORT void *mysql_stmt_result_metadata(struct Stmt *s) {
    (void)s;
    return result;
}
EXPORT const char *mysql_stmt_sqlstate(struct Stmt *s) {
    (void)s;
    return "HY000";
}
EXPORT int mysql_stmt_store_result(struct Stmt *s) {
    (void)s;
    return 0;
}
EXPORT void *mysql_store_result(void *m) {
    (void)m;
    return NULL;
}
