ALTER TABLE sessions ADD COLUMN pinned INTEGER NOT NULL DEFAULT 0;

CREATE INDEX idx_sessions_pinned ON sessions(pinned, created_at DESC);
