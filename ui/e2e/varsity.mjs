// The team the headshot window tests fill: Riverdale's Football Varsity, made
// through the core and opened on the People screen.
import { call, waitText } from "./harness.mjs";

async function clickRow(browser, testId) {
  const el = await browser.$(`[data-testid="${testId}"]`);
  await el.waitForClickable({ timeout: 10_000 });
  await el.click();
}

export async function openVarsity(browser) {
  const org = await call(browser, "organizations_create", { payload: { name: "Riverdale" } });
  const category = await call(browser, "categories_create", {
    payload: { organization_id: org.id, name: "Football" },
  });
  const team = await call(browser, "subcategories_create", {
    payload: { category_id: category.id, name: "Varsity" },
  });
  await browser.execute(() => {
    window.location.hash = "#/subjects";
  });
  await clickRow(browser, `org-row-${org.id}`);
  await clickRow(browser, `category-row-${category.id}`);
  await clickRow(browser, `subcategory-row-${team.id}`);
  await waitText(browser, "Drop headshots into Varsity");
  return { org, category, team };
}
