/*
 * Gathers the four groups of people commands into one table through one call.
 */
#include "commands/people/people.hpp"

namespace lumora {

void register_people(CommandTable& table) {
  people::register_organizations(table);
  people::register_categories(table);
  people::register_subjects(table);
  people::register_subjects_csv(table);
}

} // namespace lumora
