#pragma once
// The configuration database "sqlite.db" beside the executable: its two tables, the
// one connection to it and every statement run against it. The data-source and
// data-set managers keep the records in memory and call these functions for every
// change. UI thread only. Every function throws EConfigError when a statement fails.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "Core/GenericTypes.h"
#include "Base/Errors.h"

struct sqlite3;

// The executable's folder + "sqlite.db".
std::string GetDBPath();

// Opens (creating it with mode 0600 when missing) the database at GetDBPath() and
// creates its tables. Runs once: does nothing while the connection is open.
void InitDatabase();
// Closes the connection so that InitDatabase opens GetDBPath() afresh. The program
// keeps the connection for its whole run and never calls this; tests do.
void CloseDatabase();
// The open connection, for statements of the managers' own; throws EConfigError
// before InitDatabase.
sqlite3* GetConfigConnection();

// Groups the writes made while it lives into one transaction: committed by Commit,
// rolled back when it goes without. Without one, every write commits on its own.
class TConfigTransaction {
 public:
  TConfigTransaction();
  ~TConfigTransaction();
  TConfigTransaction(const TConfigTransaction&) = delete;
  TConfigTransaction& operator=(const TConfigTransaction&) = delete;
  void Commit();

 private:
  bool FOpen = false;
};

bool DataSourceExists();  // data_sources holds a row
bool DataSetExists();     // data_sets holds a row

// Ids are MAX(id) + 1 at the time of the insert; the record's own ID is ignored.
int32_t DS_GetNextID();
int32_t DS_Add(const TDataSourceInfo& info);    // the password is stored encrypted
// True whether or not a row matched. AKeepPassword: the stored password stays as it is
// (one that did not decrypt is kept so until a password is entered).
bool DS_Update(const TDataSourceInfo& info, bool AKeepPassword = false);
bool DS_Remove(int32_t id);                     // True whether or not a row matched
// Stores AStoredText as the row's password column as it stands (a password already
// encrypted, under whatever key).
void DS_SetStoredPassword(int32_t id, const std::string& AStoredText);
// By id, passwords decrypted. A stored password that does not decrypt under the key in
// "config.ini" (not whole blocks, bad padding, or bytes that are no UTF-8 text) reads
// as empty; its data source's id goes to AUndecrypted when one is given.
std::vector<TDataSourceInfo> DS_GetAll(std::vector<int32_t>* AUndecrypted = nullptr);

int32_t DSet_GetNextID();
int32_t DSet_Add(const TDataSetInfo& info);     // params stored as "[]"
bool DSet_Update(const TDataSetInfo& info);
bool DSet_Remove(int32_t id);
std::vector<TDataSetInfo> DSet_GetAll();        // by id, Params empty
