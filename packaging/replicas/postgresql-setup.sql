-- The database of talvo-service replicas. Run once as the PostgreSQL superuser:
--   sudo -u postgres psql -f postgresql-setup.sql
-- then give the role a password (\password talvo); the replicas read it from their pgpass file.
-- The replicas create and upgrade their tables themselves.
CREATE ROLE talvo LOGIN;
CREATE DATABASE talvo OWNER talvo ENCODING 'UTF8';
REVOKE ALL ON DATABASE talvo FROM PUBLIC;
