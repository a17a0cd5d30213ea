#pragma once
// The files that the page reads beside the service's answers, scripts/people.json (the names) and
// scripts/schedule.json (the rhythms), written as tally-admin writes them (accounts/people_file.hpp,
// accounts/schedule.hpp) when a change made from the page alters them. Each is read afresh from the
// store and replaced whole, one writer at a time, so that the file that stays is the one of the last
// change. A file that cannot be written is a line on standard error (at most one a second); the change
// stands, and `tally-admin publish-names` writes both again.

#include "store/db_handle.hpp"

namespace tally {

void publish_people(store::db_handle& db);
void publish_schedules(store::db_handle& db);

}  // namespace tally
