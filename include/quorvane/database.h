// The chat database's host-facing operation.
// Code: src/database/qor_database_controller.cpp.
#pragma once

namespace quorvane {

// Deletes every stored row of the chat database (the schema stays). Without a usable database it
// deletes nothing and does not fail.
void hardDeleteAllTable();

}  // namespace quorvane
