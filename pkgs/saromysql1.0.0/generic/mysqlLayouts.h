/*
 * mysqlLayouts.h - the binding and field description records of the MySQL
 * client library in the layout of its 5.0 client and in that of 5.1 and
 * later, as the driver writes and reads them; plain C, for the stand-in
 * client of the tests as well.
 */
#ifndef MYSQL_LAYOUTS_H
#define MYSQL_LAYOUTS_H

typedef char my_bool;

/* The binding record of the 5.0 client. */
struct MysqlBind50 {
    unsigned long *length;
    my_bool *is_null;
    void *buffer;
    my_bool *error;
    int buffer_type;
    unsigned long buffer_length;
    unsigned char *row_ptr;
    unsigned long offset;
    unsigned long length_value;
    unsigned int param_number;
    unsigned int pack_length;
    my_bool error_value;
    my_bool is_unsigned;
    my_bool long_data_used;
    my_bool is_null_value;
    void (*store_param_func)(void);
    void (*fetch_result)(void);
    void (*skip_result)(void);
};

/* The binding record of the 5.1 client and every later one. */
struct MysqlBind51 {
    unsigned long *length;
    my_bool *is_null;
    void *buffer;
    my_bool *error;
    unsigned char *row_ptr;
    void (*store_param_func)(void);
    void (*fetch_result)(void);
    void (*skip_result)(void);
    unsigned long buffer_length;
    unsigned long offset;
    unsigned long length_value;
    unsigned int param_number;
    unsigned int pack_length;
    int buffer_type;
    my_bool error_value;
    my_bool is_unsigned;
    my_bool long_data_used;
    my_bool is_null_value;
    void *extension;
};

/* The field description of the 5.0 client; the 5.1 one adds a pointer. */
struct MysqlField50 {
    char *name;
    char *org_name;
    char *table;
    char *org_table;
    char *db;
    char *catalog;
    char *def;
    unsigned long length;
    unsigned long max_length;
    unsigned int name_length;
    unsigned int org_name_length;
    unsigned int table_length;
    unsigned int org_table_length;
    unsigned int db_length;
    unsigned int catalog_length;
    unsigned int def_length;
    unsigned int flags;
    unsigned int decimals;
    unsigned int charsetnr;
    int type;
};
struct MysqlField51 {
    struct MysqlField50 common;
    void *extension;
};

#endif
