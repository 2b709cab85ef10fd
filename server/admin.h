// `orvel-server admin`: accounts and backups from the operator's shell.
#ifndef ORVEL_SERVER_ADMIN_H_
#define ORVEL_SERVER_ADMIN_H_

#include <string>
#include <vector>

namespace orvel::server {

// The exit status; passwords are read from standard input.
int run_admin(const std::string& data, const std::string& database, const std::vector<std::string>& args);

}  // namespace orvel::server

#endif  // ORVEL_SERVER_ADMIN_H_
