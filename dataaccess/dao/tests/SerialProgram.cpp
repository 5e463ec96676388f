#include "dataaccess/dao/tests/DaoFixture.hpp"

// The Redis database index of the program that stops the shared servers.
int Vantrel::test::DaoTest::sRedisDatabase = 14;
