#pragma once

#include "dataaccess/records/CallQueueRecord.hpp"
#include "dataaccess/records/CdrRecords.hpp"
#include "dataaccess/records/ConferenceRoomInfo.hpp"
#include "dataaccess/records/ContactRecords.hpp"
#include "dataaccess/records/DBSettings.hpp"
#include "dataaccess/records/ExtensionRecord.hpp"
#include "dataaccess/records/PbxRecords.hpp"
#include "dataaccess/records/ProviderRecord.hpp"
#include "dataaccess/records/RuleRecords.hpp"
#include "dataaccess/records/SystemRecords.hpp"
#include "dataaccess/records/TenantObjects.hpp"
