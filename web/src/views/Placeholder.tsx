// Stands in for a view that is not built yet (security, components, mods, settings). Each
// real view replaces its entry in App's view table with the inputs the shell already holds
// for it in the page state.
export function PlaceholderView({ title }: { title: string }) {
  return (
    <section className="placeholder-view" data-placeholder-view>
      <h1>{title}</h1>
    </section>
  );
}
