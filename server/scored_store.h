// Which database holds the score server's runs, from the --db setting: a
// PostgreSQL connection URI (postgresql://user@host:port/name, or
// postgres://...) opens ScoredPgStore, shared with other servers on that
// database; anything else is the file name of a SQLite database
// (ScoredDb), the default, which needs nothing set up.
#ifndef VANTOR_SERVER_SCORED_STORE_H
#define VANTOR_SERVER_SCORED_STORE_H

#include <memory>
#include <string>

#include "server/scored_db.h"

class ScoredLog;

// True for a PostgreSQL connection URI.
bool ScoredStore_IsPostgresUri(const std::string& target);

// The target as messages and the log may show it: a URI without its
// password (in the user part or as a password= parameter); a file name as
// it is.
std::string ScoredStore_ShownTarget(const std::string& target);

// Opens the database the target names (its schema brought to the current
// version; rekey as for ScoredDb::Open), with later errors told to log
// (null: nowhere). Null with *error set, naming the target as shown, when
// it is refused.
std::unique_ptr<ScoredStore> ScoredStore_Open(const std::string& target,
                                              const ScoredRekeyFunction& rekey, ScoredLog* log,
                                              std::string* error);

#endif
