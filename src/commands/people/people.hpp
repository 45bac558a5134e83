#pragma once
// The people commands: organizations, categories and teams, subjects and the
// subjects CSV. A command that only reads runs on a reader of the pool; one
// that writes works on the writer connection and holds its lock from the first
// statement to the last, its reads included.
#include "commands/record_list.hpp"

namespace lumora {

class CommandTable;

void register_people(CommandTable& table);

namespace people {

void register_organizations(CommandTable& table);
void register_categories(CommandTable& table);
void register_subjects(CommandTable& table);
void register_subjects_csv(CommandTable& table);

} // namespace people
} // namespace lumora
