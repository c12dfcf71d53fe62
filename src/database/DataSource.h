#pragma once

namespace tq {

// Writes the ODBC data source "TQCONF", the SQL Server client alias and the TDS entry into the
// key store from the connection file. Everything is read first: a connection file that cannot
// be read throws ConnectionFileError before anything is written. Store failures are silent.
void RegisterDataSource();

// Removes what RegisterDataSource wrote, for the server named in the connection file now.
// Throws ConnectionFileError (before any deletion) when the file cannot be read.
void RemoveDataSource();

}  // namespace tq
