-- Links between the guide's pages name the Markdown files (so they work when the sources
-- are read as they are); in the rendered guide they lead to the HTML pages.
function Link(link)
  if not link.target:match("^%a[%w+.-]*:") then
    link.target = link.target:gsub("%.md$", ".html"):gsub("%.md#", ".html#")
  end
  return link
end
