#pragma once
// The five JSON handlers. Each answers by writing a status and a body, or abandons its request by
// raising a failure; each releases what the store gave it (statement, result set) on every way out.

#include "shell/context.hpp"

namespace tally {

void login(shell::context& c);
void getTasks(shell::context& c);
void addTask(shell::context& c);
void completeTask(shell::context& c);
void getHistory(shell::context& c);

}  // namespace tally
