-- The saved state of the local timing service run as a server: its device connections and running
-- exporters, the rows of every instance sharing the database told apart by Instance. The program never
-- creates or alters these tables: run this file once on the database (mariadb timing < dbtiming.sql).
-- LastUpdate is DATETIME(6) in UTC. Host and EventID compare byte for byte, as the service's own event
-- keys do. TokenForSMS holds the sealed (encrypted) token only, never the token itself.

CREATE TABLE IF NOT EXISTS connections (
    Instance BIGINT NOT NULL,
    Host VARCHAR(255) CHARACTER SET utf8mb4 COLLATE utf8mb4_bin NOT NULL,
    Port BIGINT NOT NULL,
    EventID VARCHAR(64) CHARACTER SET utf8mb4 COLLATE utf8mb4_bin NOT NULL,
    ConnID BIGINT NOT NULL,
    UserID BIGINT NOT NULL DEFAULT 0,
    CustMD5 VARCHAR(64) NOT NULL DEFAULT '',
    DeviceType VARCHAR(64) NOT NULL DEFAULT '',
    DeviceID VARCHAR(255) NOT NULL DEFAULT '',
    TimingPoint VARCHAR(255) NOT NULL DEFAULT '',
    `Offset` DECIMAL(19,4) NOT NULL DEFAULT 0,
    IgnoreBefore DECIMAL(19,4) NOT NULL DEFAULT 0,
    IgnoreAfter DECIMAL(19,4) NOT NULL DEFAULT 0,
    LastFileNo BIGINT NOT NULL DEFAULT 0,
    LastPassingNo BIGINT NOT NULL DEFAULT 0,
    Paused BOOLEAN NOT NULL DEFAULT FALSE,
    Info MEDIUMTEXT NOT NULL,
    LastUpdate DATETIME(6) NOT NULL,
    UNIQUE KEY InstanceConnection (Instance, Host, Port, EventID, ConnID),
    KEY InstanceLastUpdate (Instance, LastUpdate)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS exporters (
    Instance BIGINT NOT NULL,
    Host VARCHAR(255) CHARACTER SET utf8mb4 COLLATE utf8mb4_bin NOT NULL,
    Port BIGINT NOT NULL,
    EventID VARCHAR(64) CHARACTER SET utf8mb4 COLLATE utf8mb4_bin NOT NULL,
    ExporterID BIGINT NOT NULL,
    UserID BIGINT NOT NULL DEFAULT 0,
    WebAddr TEXT NOT NULL,
    TokenForSMS TEXT NOT NULL,
    Paused BOOLEAN NOT NULL DEFAULT FALSE,
    Disconnected BOOLEAN NOT NULL DEFAULT FALSE,
    LastData MEDIUMTEXT NOT NULL,
    LastError TEXT NOT NULL,
    CountReceived BIGINT NOT NULL DEFAULT 0,
    CountWritten BIGINT NOT NULL DEFAULT 0,
    LastRawDataID BIGINT NOT NULL DEFAULT 0,
    LastUpdate DATETIME(6) NOT NULL,
    UNIQUE KEY InstanceExporter (Instance, Host, Port, EventID, ExporterID),
    KEY InstanceLastUpdate (Instance, LastUpdate)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;
