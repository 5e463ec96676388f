#include "dataaccess/dao/tests/DaoFixture.hpp"

// The Redis database index of the program that runs alongside others.
int Vantrel::test::DaoTest::sRedisDatabase = 13;
