-- The suite's tables as the stand-in holds them. Declared types decide what goes on the wire:
-- VARCHAR/CHAR in the Korean collation (CP949 bytes), NVARCHAR as UTF-16, INT, DATETIME.
-- Text columns compare like the suite's server: letter case and trailing blanks are ignored.

CREATE TABLE TCFUSER (
  emp_code   VARCHAR(20)  NOT NULL COLLATE KOREAN_WANSUNG_CI_AS PRIMARY KEY,
  password   VARCHAR(40)  NULL COLLATE KOREAN_WANSUNG_CI_AS,
  emp_kname  VARCHAR(40)  NULL COLLATE KOREAN_WANSUNG_CI_AS,
  emp_ename  NVARCHAR(60) NULL COLLATE KOREAN_WANSUNG_CI_AS,
  dept_code  VARCHAR(10)  NULL COLLATE KOREAN_WANSUNG_CI_AS,
  grade      INT          NULL,
  use_yn     CHAR(1)      NOT NULL DEFAULT 'Y' COLLATE KOREAN_WANSUNG_CI_AS,
  reg_scode  VARCHAR(20)  NULL COLLATE KOREAN_WANSUNG_CI_AS,
  reg_date   DATETIME     NULL,
  up_scode   VARCHAR(20)  NULL COLLATE KOREAN_WANSUNG_CI_AS,
  up_date    DATETIME     NULL
);

CREATE TABLE TCF03 (
  comp_code  VARCHAR(10)  NOT NULL COLLATE KOREAN_WANSUNG_CI_AS PRIMARY KEY,
  comp_name  VARCHAR(60)  NULL COLLATE KOREAN_WANSUNG_CI_AS,
  down_loc   VARCHAR(255) NULL COLLATE KOREAN_WANSUNG_CI_AS,
  web_loc    VARCHAR(255) NULL COLLATE KOREAN_WANSUNG_CI_AS,
  up_date    DATETIME     NULL
);
