// The table rawdata: raw timing data (passings).
#include "qelserver/pkg/database/sqlite/internal/schema.h"

namespace qelserver::database::sqlite::internal {

const std::string_view kRawDataSchema = R"sql(CREATE TABLE IF NOT EXISTS rawdata (
	ID INTEGER NOT NULL UNIQUE,
	TimingPoint TEXT NOT NULL DEFAULT '',
	PID INTEGER NOT NULL DEFAULT 0,
	Time INTEGER NOT NULL DEFAULT 0,
	DeviceID TEXT NOT NULL DEFAULT '',
	DeviceName TEXT NOT NULL DEFAULT '',
	Hits INTEGER NOT NULL DEFAULT 0,
	RSSI INTEGER NOT NULL DEFAULT 0,
	LoopID INTEGER NOT NULL DEFAULT 0,
	ChannelID INTEGER NOT NULL DEFAULT 0,
	OrderID INTEGER NOT NULL DEFAULT 0,
	WakeupCounter INTEGER NOT NULL DEFAULT 0,
	Battery INTEGER NOT NULL DEFAULT 0,
	Temperature INTEGER NOT NULL DEFAULT 0,
	StatusFlags INTEGER NOT NULL DEFAULT 0,
	Result INTEGER NOT NULL DEFAULT 0,
	Invalid BOOLEAN NOT NULL DEFAULT 0,
	Transponder TEXT NOT NULL DEFAULT '',
	Latitude FLOAT NOT NULL DEFAULT 0,
	Longitude FLOAT NOT NULL DEFAULT 0,
	Port INTEGER NOT NULL DEFAULT 0,
	IsMarker BOOLEAN NOT NULL DEFAULT 0,
	FileNo INTEGER NOT NULL DEFAULT 0,
	PassingNo INTEGER NOT NULL DEFAULT 0,
	Customer INTEGER NOT NULL DEFAULT 0,
	Received TIMESTAMP NOT NULL DEFAULT '0000-00-00 00:00:00',
	UTCTime TIMESTAMP NOT NULL DEFAULT '0000-00-00 00:00:00',
	PRIMARY KEY (ID AUTOINCREMENT)
);
CREATE UNIQUE INDEX IF NOT EXISTS idx_rawdata_all2 ON rawdata (TimingPoint, PID, Transponder, Time);
CREATE INDEX IF NOT EXISTS idx_rawdata_Deviceid ON rawdata (DeviceID);
CREATE INDEX IF NOT EXISTS idx_rawdata_hits ON rawdata (Hits);
CREATE INDEX IF NOT EXISTS idx_rawdata_pid ON rawdata (PID);
CREATE INDEX IF NOT EXISTS idx_rawdata_orderid ON rawdata (OrderID);
CREATE INDEX IF NOT EXISTS idx_rawdata_port ON rawdata (Port);
CREATE INDEX IF NOT EXISTS idx_rawdata_result ON rawdata (Result);
CREATE INDEX IF NOT EXISTS idx_rawdata_timingpoint ON rawdata (TimingPoint);
CREATE INDEX IF NOT EXISTS idx_rawdata_ismarker ON rawdata (TimingPoint);
)sql";

}  // namespace qelserver::database::sqlite::internal
