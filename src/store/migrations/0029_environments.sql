CREATE TABLE environments (
    id            TEXT NOT NULL PRIMARY KEY,
    hostname      TEXT NOT NULL DEFAULT '',
    display_name  TEXT NOT NULL DEFAULT '',
    hardware_hash TEXT NOT NULL DEFAULT '',
    created_at    TEXT NOT NULL,
    last_seen_at  TEXT NOT NULL
);

CREATE INDEX idx_environments_hardware ON environments(hardware_hash);

CREATE INDEX idx_environments_hostname ON environments(hostname);

-- Every machine the catalogue already knows becomes an environment named by its id.
INSERT OR IGNORE INTO environments (id, hostname, display_name, hardware_hash, created_at, last_seen_at)
SELECT m.machine_id, m.machine_id, m.machine_id, '',
       strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), strftime('%Y-%m-%dT%H:%M:%fZ', 'now')
FROM (
    SELECT machine_id FROM project_locations WHERE machine_id <> ''
    UNION
    SELECT machine_id FROM project_windows WHERE machine_id <> ''
) m;
