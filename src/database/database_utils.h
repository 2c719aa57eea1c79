// DatabaseUtils: the one place where stored rows become the records handed to the host and to the
// other subsystems (ChatMessage and its parts, the two message payloads, backup, export, recent,
// profile, member, receipt, tag, search and report records), and where backup records become
// new rows. Stateless; it only reads, never opens a write transaction.
//
// Every conversion takes the caller's open database instance and reads on it (on the caller's
// thread). Settings (own JID and name) are read once per call: a page of rows converted in one
// call sees one value of each.
//
// Rows that break the stores' invariants (a kind, chat kind or status outside its enumeration, a
// link to a missing part) are converted with the record's defaults for what cannot be read.
//
// One header per record family, each with its .cpp of the same name: database_utils_messages,
// database_utils_backup, database_utils_export, database_utils_rows (recent, contact, member,
// receipt, tag, search and report rows) and database_utils_values (value texts). This header
// gathers them.
#pragma once

#include "database/database_utils_backup.h"
#include "database/database_utils_export.h"
#include "database/database_utils_messages.h"
#include "database/database_utils_rows.h"
#include "database/database_utils_values.h"
