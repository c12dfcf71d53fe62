-- Test and demo data. User IDs are ASCII; names are Korean (three of them need CP949, not EUC-KR).
INSERT INTO TCFUSER (emp_code, password, emp_kname, emp_ename, dept_code, grade, use_yn, reg_scode, reg_date)
VALUES
  ('admin',  'admin123', '관리자', 'Administrator',   'D000', 1, 'Y', 'admin', '2019-03-02 09:00:00.000'),
  ('hong',   'Hong!2024', '홍길동', 'Hong Gildong',   'D100', 3, 'Y', 'admin', '2020-01-15 08:30:00.000'),
  ('kimcs',  'pass word ', '김철수', 'Kim Cheolsu',   'D200', 5, 'Y', 'admin', '2021-07-01 10:00:00.000'),
  ('leeyh',  'ddong',    '이똠희', '이똠희',           'D200', 5, 'Y', 'admin', '2022-11-30 17:45:10.500'),
  ('nopw',   NULL,       '박무암', NULL,               NULL,  NULL, 'N', NULL, NULL);

INSERT INTO TCF03 (comp_code, comp_name, down_loc, web_loc, up_date)
VALUES ('01', '태퀘상사', 'http://127.0.0.1/tqsuite/download/', 'http://www.tqsuite.example/', '2023-01-01 00:00:00.000');
