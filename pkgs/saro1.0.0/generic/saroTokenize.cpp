// saroTokenize.cpp - cuts SQL text into literal text, bind variables and
// statement separators, and names the class of an SQLSTATE.
//
// The tokenizer knows only as much SQL as keeps it from taking a sigil for
// a variable where it is none: quoted strings and identifiers, bracketed
// names, and both kinds of comment pass through whole inside text pieces.
// Joined in order, the pieces give back the statement byte for byte.
#include "saro.h"

#include <string.h>

namespace {

// Bytes of UTF-8 sequences are not name characters, so a name ends at the
// first of them.
bool IsNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '_';
}

// Appends one piece; on failure (a list too long) the piece goes again.
bool AppendPiece(Rux_Interp *interp, Rux_Obj *listPtr, const char *text, size_t length) {
    Rux_Obj *piecePtr = Rux_NewStringObj(text, static_cast<int>(length));
    Rux_IncrRefCount(piecePtr);
    const bool ok = Rux_ListObjAppendElement(interp, listPtr, piecePtr) == RUX_OK;
    Rux_DecrRefCount(piecePtr);
    return ok;
}

// The end of a quoted or bracketed stretch opened at text[0]: past its
// closing character, or the end of the text when there is none.
size_t SkipQuoted(const char *text) {
    const char closer = text[0] == '[' ? ']' : text[0];
    size_t at = 1;
    while (text[at] != '\0' && text[at] != closer) {
        at++;
    }
    return text[at] != '\0' ? at + 1 : at;
}

// The end of a block comment opened at text[0]: the first slash after the
// opening pair whose previous character is a star, so the opening star can
// never also close it.
size_t SkipBlockComment(const char *text) {
    if (text[2] == '\0') {
        return 2;
    }
    size_t at = 3;
    while (text[at] != '\0' && !(text[at] == '/' && text[at - 1] == '*')) {
        at++;
    }
    return text[at] != '\0' ? at + 1 : at;
}

// The end of a line comment opened at text[0]: past its newline.
size_t SkipLineComment(const char *text) {
    size_t at = 2;
    while (text[at] != '\0' && text[at] != '\n') {
        at++;
    }
    return text[at] != '\0' ? at + 1 : at;
}

struct StateClass {
    const char *code;
    const char *name;
};

constexpr StateClass kStateLookup[] = {
    {"00", "UNQUALIFIED_SUCCESSFUL_COMPLETION"},
    {"01", "WARNING"},
    {"02", "NO_DATA"},
    {"07", "DYNAMIC_SQL_ERROR"},
    {"08", "CONNECTION_EXCEPTION"},
    {"09", "TRIGGERED_ACTION_EXCEPTION"},
    {"0A", "FEATURE_NOT_SUPPORTED"},
    {"0B", "INVALID_TRANSACTION_INITIATION"},
    {"0D", "INVALID_TARGET_TYPE_SPECIFICATION"},
    {"0F", "LOCATOR_EXCEPTION"},
    {"0K", "INVALID_RESIGNAL_STATEMENT"},
    {"0L", "INVALID_GRANTOR"},
    {"0P", "INVALID_ROLE_SPECIFICATION"},
    {"0W", "INVALID_STATEMENT_UN_TRIGGER"},
    {"20", "CASE_NOT_FOUND_FOR_CASE_STATEMENT"},
    {"21", "CARDINALITY_VIOLATION"},
    {"22", "DATA_EXCEPTION"},
    {"23", "CONSTRAINT_VIOLATION"},
    {"24", "INVALID_CURSOR_STATE"},
    {"25", "INVALID_TRANSACTION_STATE"},
    {"26", "INVALID_SQL_STATEMENT_IDENTIFIER"},
    {"27", "TRIGGERED_DATA_CHANGE_VIOLATION"},
    {"28", "INVALID_AUTHORIZATION_SPECIFICATION"},
    {"2B", "DEPENDENT_PRIVILEGE_DESCRIPTORS_STILL_EXIST"},
    {"2C", "INVALID_CHARACTER_SET_NAME"},
    {"2D", "INVALID_TRANSACTION_TERMINATION"},
    {"2E", "INVALID_CONNECTION_NAME"},
    {"2F", "SQL_ROUTINE_EXCEPTION"},
    {"33", "INVALID_SQL_DESCRIPTOR_NAME"},
    {"34", "INVALID_CURSOR_NAME"},
    {"35", "INVALID_CONDITION_NUMBER"},
    {"36", "CURSOR_SENSITIVITY_EXCEPTION"},
    {"37", "SYNTAX_ERROR_OR_ACCESS_VIOLATION"},
    {"38", "EXTERNAL_ROUTINE_EXCEPTION"},
    {"39", "EXTERNAL_ROUTINE_INVOCATION_EXCEPTION"},
    {"3B", "SAVEPOINT_EXCEPTION"},
    {"3C", "AMBIGUOUS_CURSOR_NAME"},
    {"3D", "INVALID_CATALOG_NAME"},
    {"3F", "INVALID_SCHEMA_NAME"},
    {"40", "TRANSACTION_ROLLBACK"},
    {"42", "SYNTAX_ERROR_OR_ACCESS_RULE_VIOLATION"},
    {"44", "WITH_CHECK_OPTION_VIOLATION"},
    {"45", "UNHANDLED_USER_DEFINED_EXCEPTION"},
    {"46", "JAVA_DDL"},
    {"51", "INVALID_APPLICATION_STATE"},
    {"53", "INSUFFICIENT_RESOURCES"},
    {"54", "PROGRAM_LIMIT_EXCEEDED"},
    {"55", "OBJECT_NOT_IN_PREREQUISITE_STATE"},
    {"56", "MISCELLANEOUS_SQL_OR_PRODUCT_ERROR"},
    {"57", "RESOURCE_NOT_AVAILABLE_OR_OPERATOR_INTERVENTION"},
    {"58", "SYSTEM_ERROR"},
    {"70", "INTERRUPTED"},
    {"F0", "CONFIGURATION_FILE_ERROR"},
    {"HY", "GENERAL_ERROR"},
    {"HZ", "REMOTE_DATABASE_ACCESS_ERROR"},
    {"IM", "DRIVER_ERROR"},
    {"P0", "PGSQL_PLSQL_ERROR"},
    {"S0", "ODBC_2_0_DML_ERROR"},
    {"S1", "ODBC_2_0_GENERAL_ERROR"},
    {"XA", "TRANSACTION_ERROR"},
    {"XX", "INTERNAL_ERROR"},
};

} // namespace

extern "C" {

Rux_Obj *Saro_TokenizeSql(Rux_Interp *interp, const char *sql) {
    Rux_Obj *listPtr = Rux_NewListObj(0, nullptr);
    // The piece under way runs from start to start + at.
    const char *start = sql;
    size_t at = 0;
    bool ok = true;
    while (ok && start[at] != '\0') {
        const char c = start[at];
        switch (c) {
        case '\'':
        case '"':
        case '[':
            at += SkipQuoted(start + at);
            continue;
        case '-':
            at += start[at + 1] == '-' ? SkipLineComment(start + at) : 1;
            continue;
        case '/':
            at += start[at + 1] == '*' ? SkipBlockComment(start + at) : 1;
            continue;
        case ':':
        case '$':
        case '@': {
            // "::" is a scope operator, never a variable.
            const bool afterColon = c == ':' && at > 0 && start[at - 1] == ':';
            if (afterColon || (at > 0 && IsNameChar(start[at - 1])) || !IsNameChar(start[at + 1])) {
                at++;
                continue;
            }
            if (at > 0) {
                ok = AppendPiece(interp, listPtr, start, at);
            }
            size_t end = at + 1;
            while (IsNameChar(start[end])) {
                end++;
            }
            ok = ok && AppendPiece(interp, listPtr, start + at, end - at);
            start += end;
            at = 0;
            continue;
        }
        case ';':
            if (at > 0) {
                ok = AppendPiece(interp, listPtr, start, at);
            }
            ok = ok && AppendPiece(interp, listPtr, start + at, 1);
            start += at + 1;
            at = 0;
            continue;
        default:
            at++;
            continue;
        }
    }
    if (ok && at > 0) {
        ok = AppendPiece(interp, listPtr, start, at);
    }
    if (!ok) {
        Rux_IncrRefCount(listPtr);
        Rux_DecrRefCount(listPtr);
        return nullptr;
    }
    return listPtr;
}

const char *Saro_MapSqlState(const char *sqlstate) {
    for (const StateClass &row : kStateLookup) {
        if (strncmp(sqlstate, row.code, 2) == 0) {
            return row.name;
        }
    }
    return "UNKNOWN_SQLSTATE";
}

} // extern "C"
