// Prints the command table as JSON ({"command": ["argument", ...], ...}), so that the test of
// the pages' calls compares them with the program's own table.

#include "commands/CommandTable.h"

#include <iostream>

int main()
{
    auto table = nlohmann::ordered_json::object();
    for (const auto& spec : mirel::command_table()) {
        auto args = nlohmann::ordered_json::array();
        for (const auto& arg : spec.args)
            args.push_back(std::string(arg.name));
        table[std::string(spec.name)] = std::move(args);
    }
    std::cout << table.dump() << '\n';
    return 0;
}
