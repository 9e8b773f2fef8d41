/*
 * Defines the virtual destructor that lets subcommands be deleted through Command.
 */
#include "command.h"

Command::~Command() = default;
