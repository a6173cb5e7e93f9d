/*
 * mysqlStubs.h - the MySQL client library as the driver sees it: opaque
 * handles, the two layouts of its records (mysqlLayouts.h), and the table
 * of entry points filled by name when the library is loaded.
 *
 * The library is never linked: the driver loads it at run time and calls
 * it only through mysqlStubs (mysqlStubs->mysql_query(...)), so nothing
 * here comes from one client's headers.
 */
#ifndef MYSQL_STUBS_H
#define MYSQL_STUBS_H

#include "mysqlLayouts.h"
#include "rux.h"

#include <stdint.h>

struct MYSQL;
struct MYSQL_RES;
struct MYSQL_STMT;
struct MYSQL_BIND; /* one element of either layout below */
struct MYSQL_FIELD;
typedef char **MYSQL_ROW;
typedef uint64_t my_ulonglong;

/* The client library's entry points in table order: (result, name, parameters). */
#define MYSQL_ENTRY_POINTS(X)                                                                     \
    X(int, mysql_server_init, (int, char **, char **))                                            \
    X(void, mysql_server_end, (void))                                                             \
    X(my_ulonglong, mysql_affected_rows, (MYSQL *))                                               \
    X(my_bool, mysql_autocommit, (MYSQL *, my_bool))                                              \
    X(my_bool, mysql_change_user, (MYSQL *, const char *, const char *, const char *))            \
    X(void, mysql_close, (MYSQL *))                                                               \
    X(my_bool, mysql_commit, (MYSQL *))                                                           \
    X(unsigned int, mysql_errno, (MYSQL *))                                                       \
    X(const char *, mysql_error, (MYSQL *))                                                       \
    X(MYSQL_FIELD *, mysql_fetch_fields, (MYSQL_RES *))                                           \
    X(unsigned long *, mysql_fetch_lengths, (MYSQL_RES *))                                        \
    X(MYSQL_ROW, mysql_fetch_row, (MYSQL_RES *))                                                  \
    X(unsigned int, mysql_field_count, (MYSQL *))                                                 \
    X(void, mysql_free_result, (MYSQL_RES *))                                                     \
    X(unsigned long, mysql_get_client_version, (void))                                            \
    X(MYSQL *, mysql_init, (MYSQL *))                                                             \
    X(MYSQL_RES *, mysql_list_fields, (MYSQL *, const char *, const char *))                      \
    X(MYSQL_RES *, mysql_list_tables, (MYSQL *, const char *))                                    \
    X(unsigned int, mysql_num_fields, (MYSQL_RES *))                                              \
    X(int, mysql_options, (MYSQL *, int, const void *))                                           \
    X(int, mysql_query, (MYSQL *, const char *))                                                  \
    X(MYSQL *, mysql_real_connect,                                                                \
      (MYSQL *, const char *, const char *, const char *, const char *, unsigned int,             \
       const char *, unsigned long))                                                              \
    X(my_bool, mysql_rollback, (MYSQL *))                                                         \
    X(int, mysql_select_db, (MYSQL *, const char *))                                              \
    X(const char *, mysql_sqlstate, (MYSQL *))                                                    \
    X(my_bool, mysql_ssl_set,                                                                     \
      (MYSQL *, const char *, const char *, const char *, const char *, const char *))            \
    X(my_ulonglong, mysql_stmt_affected_rows, (MYSQL_STMT *))                                     \
    X(my_bool, mysql_stmt_bind_param, (MYSQL_STMT *, MYSQL_BIND *))                               \
    X(my_bool, mysql_stmt_bind_result, (MYSQL_STMT *, MYSQL_BIND *))                              \
    X(my_bool, mysql_stmt_close, (MYSQL_STMT *))                                                  \
    X(unsigned int, mysql_stmt_errno, (MYSQL_STMT *))                                             \
    X(const char *, mysql_stmt_error, (MYSQL_STMT *))                                             \
    X(int, mysql_stmt_execute, (MYSQL_STMT *))                                                    \
    X(int, mysql_stmt_fetch, (MYSQL_STMT *))                                                      \
    X(int, mysql_stmt_fetch_column, (MYSQL_STMT *, MYSQL_BIND *, unsigned int, unsigned long))    \
    X(MYSQL_STMT *, mysql_stmt_init, (MYSQL *))                                                   \
    X(int, mysql_stmt_prepare, (MYSQL_STMT *, const char *, unsigned long))                       \
    X(MYSQL_RES *, mysql_stmt_result_metadata, (MYSQL_STMT *))                                    \
    X(const char *, mysql_stmt_sqlstate, (MYSQL_STMT *))                                          \
    X(int, mysql_stmt_store_result, (MYSQL_STMT *))                                               \
    X(MYSQL_RES *, mysql_store_result, (MYSQL *))

#define MYSQL_ENTRY_TYPE(result, name, params) typedef result name##Proc params;
MYSQL_ENTRY_POINTS(MYSQL_ENTRY_TYPE)
#undef MYSQL_ENTRY_TYPE

struct MysqlStubs {
#define MYSQL_ENTRY_FIELD(result, name, params) name##Proc *name;
    MYSQL_ENTRY_POINTS(MYSQL_ENTRY_FIELD)
#undef MYSQL_ENTRY_FIELD
};

extern const MysqlStubs *mysqlStubs;

/* Loads the client library under the first of its names that loads, or
 * returns null with the last loader message in the interpreter. */
Rux_LoadHandle MysqlInitStubs(Rux_Interp *interp);

/* Whether the binding and field records have the 5.1 layout: decided at
 * load from what the library is and the version it reports. */
extern bool mysqlLayout51;

#endif
