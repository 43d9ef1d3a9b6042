"""Settings from flags, environment and file; mistakes in them; exit statuses."""

from support.case import CommandCase


class PlacesTest(CommandCase):
    """Where settings can be given."""

    def setUp(self):
        super().setUp()
        self.put()

    def write_file(self, text):
        path = self.path("varn.toml")
        with open(path, "w", encoding="utf-8") as file:
            file.write(text)
        return path

    def test_the_settings_file(self):
        path = self.write_file(
            f'base_path = "{self.base}"\ncustomer = "7"\nserver = "{self.server}"\nquiet = true\n')
        result = self.run_command("--config", path, "run", "42", settings=[])
        self.assertEqual((result.status, result.output, result.error), (0, "done\n", ""))
        result = self.run_command("run", "42", settings=[],
                                  environment=self.environment(VARN_CONFIG=path))
        self.assertEqual((result.status, result.output, result.error), (0, "done\n", ""))

    def test_the_environment(self):
        result = self.run_command("run", "42", settings=[], environment=self.environment(
            VARN_BASE_PATH=self.base, VARN_CUSTOMER="7", VARN_SERVER=self.server, VARN_QUIET="1"))
        self.assertEqual((result.status, result.output, result.error), (0, "done\n", ""))

    def test_a_flag_wins_over_the_environment_and_that_over_the_file(self):
        path = self.write_file(
            f'base_path = "{self.base}"\ncustomer = "of the file"\nserver = "file:///nowhere"\n')
        result = self.run_command(
            "--config", path, "--customer", "7", "run", "42", settings=[],
            environment=self.environment(VARN_CUSTOMER="of the environment",
                                         VARN_SERVER=self.server))
        self.assertEqual((result.status, result.output), (0, "done\n"), result.error)

    def test_options_may_stand_after_the_command(self):
        result = self.run_command("run", "42", *self.settings(), settings=[])
        self.assertEqual((result.status, result.output), (0, "done\n"), result.error)


class MistakesTest(CommandCase):
    """A wrong or missing setting is one line that names it, and exit status 2."""

    def assert_line(self, line, *arguments, settings=(), **variables):
        result = self.run_command(*arguments, settings=list(settings),
                                  environment=self.environment(**variables))
        self.assertEqual((result.status, result.output, result.error),
                         (2, "", f"varn-scripts: {line}\n"))

    def test_each_missing_setting(self):
        for key, name, variable in (("--base-path", "base_path", "VARN_BASE_PATH"),
                                    ("--customer", "customer", "VARN_CUSTOMER"),
                                    ("--server", "server", "VARN_SERVER")):
            settings = self.settings()
            position = settings.index(key)
            del settings[position:position + 2]
            for command in (("run", "42"), ("prune",)):
                with self.subTest(key=key, command=command):
                    self.assert_line(
                        f"{name} is not set: give it with {key}, with {variable} in the "
                        f"environment, or as {name} in the settings file (--config, VARN_CONFIG)",
                        *command, settings=settings)

    def test_list_without_any_path(self):
        self.assert_line(
            "data_path is not set: give it with --data-path, with VARN_DATA_PATH in the "
            "environment, or as data_path in the settings file (--config, VARN_CONFIG)", "list")

    def test_an_unknown_scheme(self):
        self.assert_line("server (given by VARN_SERVER) must begin with https://, http:// or "
                         "file://", "prune", settings=self.settings()[:4],
                         VARN_SERVER="ftp://127.0.0.1/")

    def test_a_password_in_the_server_location_is_not_repeated(self):
        self.assert_line("server (given by --server) must not contain a user name or password",
                         "run", "42", "--server", "https://admin:secret@127.0.0.1/",
                         settings=self.settings()[:4])

    def test_a_wrong_log_format(self):
        self.assert_line('log_format (given by --log-format) must be text or json, not "xml"',
                         "--log-format", "xml", "run", "42", settings=self.settings())

    def test_a_missing_settings_file(self):
        missing = self.path("missing.toml")
        self.assert_line(f"settings file {missing} (given by --config or VARN_CONFIG) can't be "
                         "read: No such file or directory", "list", VARN_CONFIG=missing)

    def test_an_unknown_key_in_the_settings_file(self):
        path = self.path("varn.toml")
        with open(path, "w", encoding="utf-8") as file:
            file.write('customer = "7"\nservers = "x"\n')
        self.assert_line(f"settings file {path}, line 2: unknown setting servers",
                         "--config", path, "list")

    def test_a_log_file_that_can_not_be_opened(self):
        result = self.run_command("--log-file", self.path("missing/log"), "run", "42")
        self.assertEqual((result.status, result.output), (2, ""))
        self.assertEqual(len(result.error_lines), 1)
        self.assertTrue(result.error.startswith(
            "varn-scripts: log_file (--log-file, VARN_LOG_FILE) can't be opened: "), result.error)


class UsageTest(CommandCase):
    """The command line itself."""

    def test_usage_errors_have_status_2_and_write_to_standard_error(self):
        for arguments in ((), ("run",), ("run", ""), ("run", "1", "2"), ("unknown",),
                          ("--unknown", "list"), ("prune", "--server"), ("publish", "", "tree"),
                          ("--config", "", "list"), ("list", "--data-path=")):
            with self.subTest(arguments=arguments):
                result = self.run_command(*arguments)
                self.assertEqual((result.status, result.output), (2, ""))
                self.assertTrue(result.error.startswith("varn-scripts: "), result.error)

    def test_help_and_version_have_status_0_and_write_to_standard_output(self):
        for arguments in (("--help",), ("run", "--help"), ("--version",)):
            with self.subTest(arguments=arguments):
                result = self.run_command(*arguments, settings=[])
                self.assertEqual((result.status, result.error), (0, ""))
                self.assertNotEqual(result.output, "")

    def test_a_script_id_may_be_any_text(self):
        for script_id in ("run", "--json", "-x"):
            with self.subTest(script_id=script_id):
                self.put(script_id=script_id, text="echo found\n")
                result = self.run_command("run", "--", script_id)
                self.assertEqual((result.status, result.output), (0, "found\n"), result.error)
