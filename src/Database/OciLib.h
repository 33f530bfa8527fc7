#pragma once
// The few Oracle client (OCI) calls the Oracle driver makes, bound at run time from
// libclntsh.so: $ORACLE_HOME/lib first when ORACLE_HOME is set, then the system loader.
// Only opaque handles and the calls below are declared here.
#include <cstddef>
#include <cstdint>

namespace Oci {

using sword = int32_t;
using sb4 = int32_t;
using ub4 = uint32_t;
using ub2 = uint16_t;
using sb2 = int16_t;
using OraText = unsigned char;

// Handle and descriptor types.
constexpr ub4 HTYPE_ENV = 1, HTYPE_ERROR = 2, HTYPE_SVCCTX = 3, HTYPE_STMT = 4, DTYPE_PARAM = 53;
// Attributes.
constexpr ub4 ATTR_NAME = 4, ATTR_PARAM_COUNT = 18, ATTR_STMT_TYPE = 24;
constexpr ub2 STMT_SELECT = 1;
// Return codes.
constexpr sword SUCCESS = 0, SUCCESS_WITH_INFO = 1, NO_DATA = 100, ERROR = -1, INVALID_HANDLE = -2;
// Modes and constants.
constexpr ub4 DEFAULT = 0, THREADED = 1, NTV_SYNTAX = 1;
constexpr ub2 FETCH_NEXT = 2, SQLT_STR = 5, CHARSET_AL32UTF8 = 873;

struct TOciApi {
  sword (*EnvNlsCreate)(void** envp, ub4 mode, void* ctxp, void* malocfp, void* ralocfp, void* mfreefp,
                        size_t xtramemSz, void** usrmempp, ub2 charset, ub2 ncharset);
  sword (*HandleAlloc)(const void* parent, void** handle, ub4 type, size_t xtramemSz, void** usrmempp);
  sword (*HandleFree)(void* handle, ub4 type);
  sword (*ErrorGet)(void* handle, ub4 recordNo, OraText* sqlState, sb4* errCode, OraText* buf, ub4 bufSize,
                    ub4 type);
  sword (*Logon2)(void* env, void* err, void** svc, const OraText* user, ub4 userLen, const OraText* password,
                  ub4 passwordLen, const OraText* dbName, ub4 dbNameLen, ub4 mode);
  sword (*Logoff)(void* svc, void* err);
  sword (*StmtPrepare2)(void* svc, void** stmt, void* err, const OraText* text, ub4 textLen, const OraText* key,
                        ub4 keyLen, ub4 language, ub4 mode);
  sword (*StmtRelease)(void* stmt, void* err, const OraText* key, ub4 keyLen, ub4 mode);
  sword (*AttrGet)(const void* handle, ub4 handleType, void* attribute, ub4* size, ub4 attrType, void* err);
  sword (*StmtExecute)(void* svc, void* stmt, void* err, ub4 iters, ub4 rowOff, const void* snapIn, void* snapOut,
                       ub4 mode);
  sword (*ParamGet)(const void* handle, ub4 handleType, void* err, void** param, ub4 pos);
  sword (*DescriptorFree)(void* descriptor, ub4 type);
  sword (*DefineByPos)(void* stmt, void** define, void* err, ub4 position, void* value, sb4 valueSize, ub2 dataType,
                       void* indicator, ub2* returnLength, ub2* returnCode, ub4 mode);
  sword (*StmtFetch2)(void* stmt, void* err, ub4 rows, ub2 orientation, sb4 offset, ub4 mode);
  // Stops the call that runs on a service context, from another thread (the
  // environment is made THREADED); the call then fails with ORA-01013.
  sword (*Break)(void* svc, void* err);
};

// The bound calls. Throws EDBError ("Can not load Oracle client library ...") when no
// library is found or one lacks a call; a later call tries again.
const TOciApi& Api();

}  // namespace Oci
