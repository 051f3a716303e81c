// TODO: the footer (version line, social links). Its place on the stage for now.
export function LauncherFooter() {
  return <footer className="footer" data-placeholder="footer" />;
}
