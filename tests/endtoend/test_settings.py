"""Settings from flags, environment and file; mistakes in them; exit statuses."""

import os
import signal
import subprocess

from support.case import DEADLINE, CommandCase


class PlacesTest(CommandCase):
    """Where settings can be given."""

    verbose = False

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
            f'base_path = "{self.base}"\ncustomer = "7"\nserver = "{self.server}"\n'
            "verbose = true\nquiet = true\n")
        result = self.run_command("--config", path, "run", "42", settings=[])
        self.assertEqual((result.status, result.output, result.error), (0, "done\n", ""))
        result = self.run_command("run", "42", settings=[],
                                  environment=self.environment(VARN_CONFIG=path))
        self.assertEqual((result.status, result.output, result.error), (0, "done\n", ""))

    def test_the_environment(self):
        result = self.run_command("run", "42", settings=[], environment=self.environment(
            VARN_BASE_PATH=self.base, VARN_CUSTOMER="7", VARN_SERVER=self.server, VARN_VERBOSE="1",
            VARN_QUIET="1"))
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


class StandardInputTest(CommandCase):
    """--config -"""

    verbose = False

    def setUp(self):
        super().setUp()
        self.put(text="cat; readlink /proc/self/fd/0\n")
        self.text = f'base_path = "base"\ncustomer = "7"\nserver = "{self.server}"\nquiet = true\n'

    def run_with(self, text, *arguments, **options):
        """Runs the command with the text on its standard input, which is a pipe."""
        process = self.start(*arguments, settings=[], stdin=subprocess.PIPE, **options)
        output, error = process.communicate(text.encode(), timeout=DEADLINE)
        return process.returncode, output.decode(), error.decode()

    def test_the_settings_are_read_and_scripts_have_none_of_it(self):
        expected = (0, "/dev/null\n", "")
        self.assertEqual(self.run_with(self.text, "--config", "-", "run", "42"), expected)
        self.assertEqual(self.run_with(self.text, "run", "42",
                                       environment=self.environment(VARN_CONFIG="-")), expected)

    def test_a_file_is_fine(self):
        path = self.path("settings")
        with open(path, "w", encoding="utf-8") as file:
            file.write(self.text)
        with open(path, "rb") as file:
            result = self.run_command("--config", "-", "run", "42", settings=[], stdin=file)
        self.assertEqual((result.status, result.output, result.error), (0, "/dev/null\n", ""))

    def test_a_terminal_is_fine(self):
        master, slave = os.openpty()
        with os.fdopen(master, "wb", buffering=0) as terminal:
            process = self.start("--config", "-", "run", "42", settings=[], stdin=slave)
            os.close(slave)
            terminal.write(self.text.encode() + b"\x04")
            result = self.finish(process)
        self.assertEqual((result.status, result.output, result.error), (0, "/dev/null\n", ""))

    def test_mistakes_name_it(self):
        for text, line in (("customer = 7\n", "standard input, line 1: customer must be a text in "
                                              "quotation marks"),
                           ('log_format = "xml"\n', "log_format (given by standard input) must be "
                                                    'text or json, not "xml"'),
                           ("#" * (2 << 20), "standard input (given by --config or VARN_CONFIG) "
                                             "can't be read: it is larger than 1 MiB")):
            self.assertEqual(self.run_with(text, "--config", "-", "list"),
                             (2, "", f"varn-scripts: {line}\n"))

    def test_a_closed_one_is_a_mistake(self):
        result = self.run_command("--config", "-", "list", settings=[],
                                  stdin=None, preexec_fn=lambda: os.close(0))
        self.assertEqual((result.status, result.output, result.error),
                         (2, "", "varn-scripts: standard input (given by --config or VARN_CONFIG) "
                                 "can't be read: Bad file descriptor\n"))

    def test_a_signal_ends_the_wait_for_it(self):
        process = self.start("--config", "-", "run", "42", settings=[], stdin=subprocess.PIPE)
        self.wait_until(lambda: self.state_of(process.pid) == "S", "the wait for settings")
        process.send_signal(signal.SIGTERM)
        self.assertEqual(process.wait(timeout=DEADLINE), -signal.SIGTERM)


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
                          ("--unknown", "list"), ("prune", "--follow"), ("publish", "", "tree"),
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
