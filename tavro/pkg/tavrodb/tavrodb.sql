-- The web server's own tables. The program never creates or alters them: run this file once on the
-- database named by the option dbname (mariadb tavro < tavrodb.sql) before starting with dbserver.
-- Times are DATETIME(6) in UTC; a time never set is NULL.

CREATE TABLE IF NOT EXISTS sessions (
    SessID VARCHAR(64) NOT NULL,
    User VARCHAR(40) NOT NULL DEFAULT '',
    SubUser BIGINT NOT NULL DEFAULT 0,
    IP VARCHAR(64) NOT NULL DEFAULT '',
    SessToken VARCHAR(64) NOT NULL DEFAULT '',
    AuthToken TEXT NOT NULL,
    Created DATETIME(6) NULL,
    LastUse DATETIME(6) NULL,
    SaveCount BIGINT NOT NULL DEFAULT 0,
    PRIMARY KEY (SessID),
    KEY LastUse (LastUse)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS cache (
    EventID VARCHAR(64) NOT NULL,
    CacheKey VARCHAR(255) NOT NULL,
    ModJobID BIGINT NOT NULL DEFAULT 0,
    ResponseStatus BIGINT NOT NULL DEFAULT 0,
    Data LONGBLOB NULL,
    UNIQUE KEY EventKey (EventID, CacheKey)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS emailJobs (
    ID CHAR(36) NOT NULL,
    EventID VARCHAR(64) NOT NULL DEFAULT '',
    Created DATETIME(6) NULL,
    Finished DATETIME(6) NULL,
    ChargeToken TEXT NOT NULL,
    Status VARCHAR(255) NOT NULL DEFAULT '',
    Error TEXT NOT NULL,
    TotalCount BIGINT NOT NULL DEFAULT 0,
    ProcessedCount BIGINT NOT NULL DEFAULT 0,
    ErrorCount BIGINT NOT NULL DEFAULT 0,
    Running BOOLEAN NOT NULL DEFAULT FALSE,
    EmailTemplateName VARCHAR(255) NOT NULL DEFAULT '',
    Lang VARCHAR(16) NOT NULL DEFAULT '',
    Instance VARCHAR(255) NOT NULL DEFAULT '',
    PRIMARY KEY (ID),
    KEY EventCreated (EventID, Created),
    KEY RunningInstance (Running, Instance)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS emailJobMessages (
    ID BIGINT NOT NULL AUTO_INCREMENT,
    EmailJobID CHAR(36) NOT NULL,
    MsgIndex BIGINT NOT NULL DEFAULT 0,
    Bib BIGINT NOT NULL DEFAULT 0,
    PID BIGINT NOT NULL DEFAULT 0,
    Message MEDIUMTEXT NOT NULL,
    Sent DATETIME(6) NULL,
    Response TEXT NOT NULL,
    PRIMARY KEY (ID),
    KEY JobIndex (EmailJobID, MsgIndex)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;
