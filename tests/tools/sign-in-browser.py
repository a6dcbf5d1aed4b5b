# Opens a console sign-in link in headless Chromium, checks that the page shows the code the app
# shows, and clicks "Connect this Mac". Exit status 0 once the page says the Mac is connected;
# otherwise 1 with the reason on stderr.
#
#   python3 sign-in-browser.py LINK CODE PROFILE_FOLDER
import sys

from selenium import webdriver
from selenium.common.exceptions import WebDriverException
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support import expected_conditions
from selenium.webdriver.support.ui import WebDriverWait

link, code, profile = sys.argv[1:4]

options = webdriver.ChromeOptions()
options.binary_location = "/usr/bin/chromium"
for argument in (
    "--headless=new",
    # Chromium refuses its sandbox when run as root, as containers and CI runners do.
    "--no-sandbox",
    "--disable-gpu",
    "--disable-dev-shm-usage",
    "--no-first-run",
    "--user-data-dir=" + profile,
):
    options.add_argument(argument)

driver = None
try:
    driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
    driver.set_page_load_timeout(30)
    driver.get(link)
    shown = driver.find_element(By.CSS_SELECTOR, ".code").text
    if shown != code:
        sys.exit(f"the page shows the code {shown!r}, the app {code!r}")
    driver.find_element(By.XPATH, "//button[normalize-space()='Connect this Mac']").click()
    WebDriverWait(driver, 30).until(
        expected_conditions.text_to_be_present_in_element((By.TAG_NAME, "h1"), "This Mac is connected")
    )
except WebDriverException as error:
    sys.exit(f"the browser failed: {error.msg}")
finally:
    if driver is not None:
        driver.quit()
